/*
 * Turns strings, numbers and nested values into JSON text. The typed methods of the builder
 * convert their value and pass it to Add, which stores a finished "key": value string, and Str
 * joins these in the order they came. Nested objects and arrays must be built first and handed to
 * Raw as text, with an indent chosen by the caller. Neither repeated keys nor the text given to
 * Raw are checked.
 */
#include "Json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Length of the valid UTF-8 sequence at s (n bytes left), 0 when it is not one.
size_t Utf8Length(const unsigned char* s, size_t n) {
  // Needs n of at least 1; JsonString calls it only while bytes remain.
  const unsigned char c = s[0];
  size_t len;
  uint32_t value;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    value = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    value = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    value = c & 0x07;
  } else {
    // A continuation byte without a lead byte, or 0xF8 and above, starts no sequence.
    return 0;
  }
  // Checked before the loop, which would otherwise read past the end of the text.
  if (len > n) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: C3 A9 gives 3, then 3 * 64 + 41 = 233, which is U+00E9.
    value = value << 6 | (s[i] & 0x3F);
  }
  // Indexed by length: a value below its entry would fit a shorter sequence, so C0 80 is refused
  // as an overlong zero.
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[len] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    } else {
      const size_t len = Utf8Length(s + i, text.size() - i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        // Only one byte is skipped, so a quote after a broken sequence is still seen and escaped.
        ++i;
      } else {
        out.append(text, i, len);
        i += len;
      }
    }
  }
  return out + "\"";
}

JsonObject& JsonObject::Add(const char* key, const std::string& json) {
  fields.push_back(JsonString(key) + ": " + json);
  return *this;
}

JsonObject& JsonObject::Text(const char* key, const std::string& value) {
  return Add(key, JsonString(value));
}

JsonObject& JsonObject::Number(const char* key, int64_t value) {
  return Add(key, std::to_string(value));
}

// The value must be finite, since the text of an infinity or NaN has no exponent to find below;
// Real filters these out.
std::string ShortestReal(double value) {
  value += 0.0;  // no negative zero
  char text[40];
  int digits = 1;
  // 17 significant digits always read back.
  for (; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  // Those digits written out in full from 1e-4 to below 1e16, as people write numbers
  // ("500", "0.001"), in scientific notation beyond.
  const int exponent = std::atoi(std::strchr(text, 'e') + 1);
  if (exponent >= -4 && exponent < 16) {
    // Digits after the point: 12.5 needs 3 digits at exponent 1, so 1 decimal; 500 needs 1 at
    // exponent 2, so none.
    std::snprintf(text, sizeof text, "%.*f", std::max(0, digits - 1 - exponent), value);
  } else {
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
  }
  return text;
}

std::string JsonArray(const std::vector<std::string>& items, int indent) {
  const std::string outer(static_cast<size_t>(indent), ' ');
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "\n" : ",\n") + outer + "  " + items[i];
  return out + (items.empty() ? "]" : "\n" + outer + "]");
}

JsonObject& JsonObject::Real(const char* key, double value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) return Null(key);
  return Add(key, ShortestReal(value));
}

JsonObject& JsonObject::Bool(const char* key, bool value) {
  return Add(key, value ? "true" : "false");
}

JsonObject& JsonObject::Null(const char* key) { return Add(key, "null"); }

JsonObject& JsonObject::Raw(const char* key, const std::string& json) { return Add(key, json); }

std::string JsonObject::Str(int indent) const {
  const std::string outer(static_cast<size_t>(indent), ' ');
  const std::string inner = outer + "  ";
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += inner + fields[i];
  }
  out += fields.empty() ? "}" : "\n" + outer + "}";
  return out;
}
