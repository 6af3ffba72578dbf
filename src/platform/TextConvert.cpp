/*
 * Converts text between UTF-8 and wide strings, one code point per wide character, and reads the
 * number at the start of a text. ToWide and ToNarrow each keep their latest result in a buffer of
 * their own that all callers share. A returned pointer therefore belongs to this code and is valid
 * until the next call of the same function, which frees it even when given null. No lock guards
 * the buffers, so calls of one function must not overlap between threads.
 */
#include "Platform.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

wchar_t* wideResult = nullptr;
char* narrowResult = nullptr;

// Decodes one UTF-8 sequence at s (n bytes left); returns its length and stores the code
// point, or returns 1 with U+FFFD for a malformed, overlong or surrogate sequence.
size_t DecodeUtf8(const unsigned char* s, size_t n, uint32_t* cp) {
  const unsigned char c = s[0];
  size_t len;
  uint32_t value, minimum;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    // minimum is the smallest code point that needs this length; it exposes overlong forms, such
    // as C0 80, which decodes to 0.
    len = 2; value = c & 0x1F; minimum = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3; value = c & 0x0F; minimum = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4; value = c & 0x07; minimum = 0x10000;
  } else {
    *cp = 0xFFFD;
    return 1;
  }
  if (len > n) {
    *cp = 0xFFFD;
    // Consuming a single byte lets decoding pick up again at the very next one.
    return 1;
  }
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      *cp = 0xFFFD;
      return 1;
    }
    value = (value << 6) | (s[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *cp = 0xFFFD;
    return 1;
  }
  *cp = value;
  return len;
}

// Writes one to four bytes without a closing zero; out must have room for them. U+20AC becomes E2
// 82 AC.
size_t EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

wchar_t* ToWide(const char* narrow) {
  std::free(wideResult);
  wideResult = nullptr;
  if (narrow == nullptr) return nullptr;
  const size_t n = std::strlen(narrow);
  // Never more wide characters than bytes, so n + 1 always fits the result and its zero.
  wideResult = static_cast<wchar_t*>(std::calloc(n + 1, sizeof(wchar_t)));
  const auto* s = reinterpret_cast<const unsigned char*>(narrow);
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    i += DecodeUtf8(s + i, n - i, &cp);
    wideResult[out++] = static_cast<wchar_t>(cp);
  }
  return wideResult;
}

char* ToNarrow(const wchar_t* wide) {
  std::free(narrowResult);
  narrowResult = nullptr;
  if (wide == nullptr) return nullptr;
  size_t needed = 0;
  for (const wchar_t* w = wide; *w; ++w) {
    const auto cp = static_cast<uint32_t>(*w);
    // Values replaced by '?' below are counted here as three or four bytes, so the buffer can be
    // larger than needed but not smaller.
    needed += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  narrowResult = static_cast<char*>(std::calloc(needed + 1, 1));
  size_t out = 0;
  for (const wchar_t* w = wide; *w; ++w) {
    auto cp = static_cast<uint32_t>(*w);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = '?';
    out += EncodeUtf8(cp, narrowResult + out);
  }
  return narrowResult;
}

int LeadingNumber(const char* text) {
  if (text == nullptr) return 0;
  // Text without leading digits gives 0 and "12abc" gives 12; the clamps matter where long is
  // wider than int.
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}
