// Little-endian byte writers for the DICOM files the benchmarks make at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// An explicit-VR element with a 16-bit length.
inline void ShortElement(std::vector<uint8_t>& out, uint16_t group, uint16_t element, const char* vr,
                         const std::string& value) {
  Put16(out, group);
  Put16(out, element);
  out.push_back(static_cast<uint8_t>(vr[0]));
  out.push_back(static_cast<uint8_t>(vr[1]));
  Put16(out, static_cast<uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

inline std::string Us(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// The image description of a side x side single-sample MONOCHROME2 image of 12 bits in 16
// (group 0028), then the header of its native pixel data (7FE0,0010) OW of `pixelBytes`.
inline void TwelveBitImageElements(std::vector<uint8_t>& out, uint16_t side, uint32_t pixelBytes) {
  ShortElement(out, 0x0028, 0x0002, "US", Us(1));
  ShortElement(out, 0x0028, 0x0004, "CS", "MONOCHROME2 ");
  ShortElement(out, 0x0028, 0x0010, "US", Us(side));
  ShortElement(out, 0x0028, 0x0011, "US", Us(side));
  ShortElement(out, 0x0028, 0x0100, "US", Us(16));
  ShortElement(out, 0x0028, 0x0101, "US", Us(12));
  ShortElement(out, 0x0028, 0x0102, "US", Us(11));
  ShortElement(out, 0x0028, 0x0103, "US", Us(0));
  for (uint8_t b : {0xE0, 0x7F, 0x10, 0x00, 0x4F, 0x57, 0x00, 0x00}) out.push_back(b);
  Put32(out, pixelBytes);
}
