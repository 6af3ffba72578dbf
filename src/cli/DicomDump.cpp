#include "DicomDump.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr size_t kTextCharacters = 64;
constexpr size_t kNumbers = 16;
constexpr size_t kHexBytes = 16;

bool VrIs(const DicomElement& e, const char* vr) { return e.vr[0] == vr[0] && e.vr[1] == vr[1]; }

// A VR missing from this table is not an error: the element goes on to the number test and,
// failing that, is shown as hexadecimal bytes.
bool IsTextVr(const DicomElement& e) {
  static const char* const kText[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                      "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"};
  for (const char* vr : kText)
    if (VrIs(e, vr)) return true;
  return false;
}

// The value bytes the reader holds: a heap value is exactly `length` bytes; an inline one is
// there only when the length fits the inline storage (undefined lengths hold nothing).
void ValueOf(const DicomElement& e, const uint8_t** bytes, size_t* size) {
  if (e.onHeap) {
    *bytes = e.heapValue;
    *size = e.heapValue != nullptr ? e.length : 0;
    return;
  }
  *bytes = reinterpret_cast<const uint8_t*>(e.inlineValue);
  *size = e.length <= sizeof e.inlineValue - 1 ? e.length : 0;
}

// Padding goes first, so it neither shows nor counts towards the cut: "AB" and two spaces give
// [AB]. A value of padding alone gives [], which keeps it apart from an element without value.
std::string Text(const uint8_t* bytes, size_t size) {
  while (size > 0 && (bytes[size - 1] == ' ' || bytes[size - 1] == 0)) --size;
  std::string out = "[";
  // The limit counts value bytes, not written characters, so an escaped byte counts once though it
  // takes four characters.
  for (size_t i = 0; i < size && i < kTextCharacters; ++i) {
    const uint8_t c = bytes[i];
    if (c < 0x20 || c > 0x7E) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  // Exactly 64 bytes close with a plain bracket; the 65th brings the dots.
  out += size > kTextCharacters ? "...]" : "]";
  return out;
}

// Reads a little-endian number: the bytes 34 12 give 0x1234. At most 4 bytes fit the result, and a
// larger count would shift past its width.
uint32_t Le(const uint8_t* p, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// One number of a binary VR at p (width bytes).
std::string Number(const DicomElement& e, const uint8_t* p) {
  char text[32];
  if (VrIs(e, "US")) {
    std::snprintf(text, sizeof text, "%u", Le(p, 2));
  } else if (VrIs(e, "SS")) {
    // The cast to 16 bits restores the sign: FF FF is read as 65535 and printed as -1.
    std::snprintf(text, sizeof text, "%d", static_cast<int16_t>(Le(p, 2)));
  } else if (VrIs(e, "UL")) {
    std::snprintf(text, sizeof text, "%" PRIu32, Le(p, 4));
  } else if (VrIs(e, "SL")) {
    std::snprintf(text, sizeof text, "%" PRId32, static_cast<int32_t>(Le(p, 4)));
  } else if (VrIs(e, "FL")) {
    float f;
    // Copied rather than read through a cast pointer, since p may lie at an address not aligned
    // for a float. Nine significant digits are enough to get the same float back, and 17 do so for
    // the double below.
    std::memcpy(&f, p, 4);
    std::snprintf(text, sizeof text, "%.9g", f);
  } else if (VrIs(e, "FD")) {
    double d;
    std::memcpy(&d, p, 8);
    std::snprintf(text, sizeof text, "%.17g", d);
  } else {  // AT: a group and an element number
    // Two 16-bit halves, each little-endian by itself: 28 00 10 00 gives (0028,0010).
    std::snprintf(text, sizeof text, "(%04X,%04X)", Le(p, 2), Le(p + 2, 2));
  }
  return text;
}

// Bytes per number of a binary VR, 0 for the other VRs.
size_t NumberWidth(const DicomElement& e) {
  // The widths must match what Number reads for the same VR, as Numbers steps through the value by
  // them.
  if (VrIs(e, "US") || VrIs(e, "SS")) return 2;
  if (VrIs(e, "UL") || VrIs(e, "SL") || VrIs(e, "FL") || VrIs(e, "AT")) return 4;
  if (VrIs(e, "FD")) return 8;
  return 0;
}

// The width must not be 0, which DumpLine makes sure of. Five bytes of US give two numbers and
// then the dots for the odd byte.
std::string Numbers(const DicomElement& e, const uint8_t* bytes, size_t size, size_t width) {
  std::string out;
  const size_t count = size / width;
  for (size_t i = 0; i < count && i < kNumbers; ++i) {
    if (i > 0) out += '\\';
    out += Number(e, bytes + i * width);
  }
  // A count beyond the shown ones, or bytes that make no whole number, are not shown.
  if (count > kNumbers || size % width != 0) out += "...";
  return out;
}

std::string Hex(const uint8_t* bytes, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && i < kHexBytes; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
    out += pair;
  }
  if (size > kHexBytes) out += " ...";
  return out;
}

}  // namespace

std::string DumpLine(const DicomElement& element) {
  char head[48];
  // The first character alone decides: when it is zero, both places show a dash.
  const char vr0 = element.vr[0] != 0 ? element.vr[0] : '-';
  const char vr1 = element.vr[0] != 0 ? element.vr[1] : '-';
  if (element.length == kUndefinedLength) {
    std::snprintf(head, sizeof head, "(%04X,%04X) %c%c undefined", element.tagId >> 16,
                  element.tagId & 0xFFFF, vr0, vr1);
  } else {
    std::snprintf(head, sizeof head, "(%04X,%04X) %c%c %" PRIu32, element.tagId >> 16,
                  element.tagId & 0xFFFF, vr0, vr1, element.length);
  }
  std::string line = head;
  const uint8_t* bytes;
  size_t size;
  ValueOf(element, &bytes, &size);
  // Leaves before the separating space is added, so a line without value ends right after the
  // length.
  if (size == 0) return line;
  const size_t width = NumberWidth(element);
  line += ' ';
  if (IsTextVr(element)) {
    // A binary value too short for even one number, such as a US of one byte, fails the size test
    // and is shown as hexadecimal.
    line += Text(bytes, size);
  } else if (width != 0 && size >= width) {
    line += Numbers(element, bytes, size, width);
  } else {
    line += Hex(bytes, size);
  }
  return line;
}

std::string DumpElements(const DicomTagReader& reader) {
  std::string out;
  const uint64_t count = reader.GetCount();
  for (uint64_t i = 0; i < count; ++i) {
    out += DumpLine(*reader.ElementAt(static_cast<uint32_t>(i)));
    out += '\n';
  }
  return out;
}
