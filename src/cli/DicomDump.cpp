/*
 * Turns the elements of a DICOM file image into listing lines. DumpFileImage has the reader fill a
 * list of elements, then joins one DumpLine per element. DumpLine writes tag, VR and length, then
 * picks one of three value forms by VR and size: bracketed text, numbers or hexadecimal. The
 * helpers keep no state and read each number in the element's own byte order.
 */
#include "DicomDump.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr size_t kTextCharacters = 64;
constexpr size_t kNumbers = 16;
constexpr size_t kHexBytes = 16;

bool VrIs(const DicomDataElement& e, const char* vr) {
  return e.vr[0] == vr[0] && e.vr[1] == vr[1];
}

// Groups 7FE0 to 7FFF, (7FE0,0000) excluded: there an undefined length is shown as such.
bool InPixelGroups(uint32_t tag) { return tag > 0x7FE00000u && (tag >> 24) == 0x7F; }

bool IsTextVr(const DicomDataElement& e) {
  static const char* const kText[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                      "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"};
  for (const char* vr : kText)
    if (VrIs(e, vr)) return true;
  return false;
}

// The limit counts value bytes after trimming, not characters written, so an escaped byte counts
// as one though it prints as four. 64 bytes end in "]", 65 in "...]".
std::string Text(const uint8_t* bytes, size_t size) {
  while (size > 0 && (bytes[size - 1] == ' ' || bytes[size - 1] == 0)) --size;
  std::string out = "[";
  for (size_t i = 0; i < size && i < kTextCharacters; ++i) {
    const uint8_t c = bytes[i];
    if (c < 0x20 || c > 0x7E) {
      // Holds the backslash, "x", two digits and the terminating zero.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += size > kTextCharacters ? "...]" : "]";
  return out;
}

// The unsigned number of `bytes` bytes at p in the element's byte order.
uint64_t Unsigned(const DicomDataElement& e, const uint8_t* p, size_t bytes) {
  uint64_t v = 0;
  // Takes the least significant byte first: big-endian bytes 01 02 give 02, then 01 shifted by 8,
  // so 258. The widening to 64 bits comes before the shift, which reaches 56 for FD.
  for (size_t i = 0; i < bytes; ++i) v |= uint64_t{p[e.bigEndian ? bytes - 1 - i : i]} << (8 * i);
  return v;
}

// One number of a binary VR at p (width bytes).
std::string Number(const DicomDataElement& e, const uint8_t* p) {
  char text[32];
  if (VrIs(e, "US")) {
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(Unsigned(e, p, 2)));
  } else if (VrIs(e, "SS")) {
    // The cast to 16 bits brings back the sign: FFFF prints as -1.
    std::snprintf(text, sizeof text, "%d", static_cast<int16_t>(Unsigned(e, p, 2)));
  } else if (VrIs(e, "UL")) {
    std::snprintf(text, sizeof text, "%" PRIu32, static_cast<uint32_t>(Unsigned(e, p, 4)));
  } else if (VrIs(e, "SL")) {
    std::snprintf(text, sizeof text, "%" PRId32, static_cast<int32_t>(Unsigned(e, p, 4)));
  } else if (VrIs(e, "FL")) {
    const uint32_t bits = static_cast<uint32_t>(Unsigned(e, p, 4));
    float f;
    std::memcpy(&f, &bits, 4);
    // Nine significant digits, and 17 for a double below, are enough to tell any two values apart.
    std::snprintf(text, sizeof text, "%.9g", f);
  } else if (VrIs(e, "FD")) {
    const uint64_t bits = Unsigned(e, p, 8);
    double d;
    std::memcpy(&d, &bits, 8);
    std::snprintf(text, sizeof text, "%.17g", d);
  } else {  // AT: a group and an element number
    // The two halves are read separately because each has its own byte order: little-endian E0 7F
    // 10 00 gives (7FE0,0010).
    std::snprintf(text, sizeof text, "(%04X,%04X)", static_cast<unsigned>(Unsigned(e, p, 2)),
                  static_cast<unsigned>(Unsigned(e, p + 2, 2)));
  }
  return text;
}

// Bytes per number of a binary VR, 0 for the other VRs.
size_t NumberWidth(const DicomDataElement& e) {
  if (VrIs(e, "US") || VrIs(e, "SS")) return 2;
  if (VrIs(e, "UL") || VrIs(e, "SL") || VrIs(e, "FL") || VrIs(e, "AT")) return 4;
  if (VrIs(e, "FD")) return 8;
  return 0;
}

// width must not be 0. Five bytes of US give two numbers, then "..." for the odd byte.
std::string Numbers(const DicomDataElement& e, const uint8_t* bytes, size_t size, size_t width) {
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

std::string DumpLine(const DicomDataElement& element) {
  char head[48];
  const char vr0 = element.vr[0] != 0 ? element.vr[0] : '-';
  const char vr1 = element.vr[0] != 0 ? element.vr[1] : '-';
  const unsigned group = element.tag >> 16, number = element.tag & 0xFFFF;
  // The undefined-length test comes first, so the recorded length is printed only when it is a
  // real one.
  if (element.undefinedLength && InPixelGroups(element.tag)) {
    std::snprintf(head, sizeof head, "(%04X,%04X) %c%c undefined", group, number, vr0, vr1);
  } else {
    std::snprintf(head, sizeof head, "(%04X,%04X) %c%c %" PRIu32, group, number, vr0, vr1,
                  element.undefinedLength ? 0 : element.length);
  }
  std::string line = head;
  const uint8_t* bytes = element.value.data;
  const size_t size = element.value.size;
  // Returns before the separating space, so an element without value ends at its length.
  if (size == 0) return line;
  const size_t width = NumberWidth(element);
  line += ' ';
  if (IsTextVr(element)) {
    line += Text(bytes, size);
  } else if (width != 0 && size >= width) {
    line += Numbers(element, bytes, size, width);
  } else {
    line += Hex(bytes, size);
  }
  return line;
}

bool DumpFileImage(const uint8_t* bytes, size_t size, std::string* out) {
  DicomDataSet dataSet;
  std::vector<DicomDataElement> listing;
  if (!dataSet.Read(bytes, size, &listing)) return false;
  // Lines gather in a local string, moved to out only once Read has succeeded.
  std::string text;
  for (const DicomDataElement& element : listing) {
    text += DumpLine(element);
    text += '\n';
  }
  *out = std::move(text);
  return true;
}
