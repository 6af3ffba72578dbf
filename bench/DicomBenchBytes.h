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
