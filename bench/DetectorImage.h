// The image the engine benchmarks work on: 3072 x 3072, the detector size the viewer is made
// for, a smooth 12-bit exposure with seeded detector noise, as little-endian RAW bytes.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

constexpr uint32_t kDetectorSide = 3072;

inline const std::vector<uint8_t>& DetectorImageBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::mt19937 random(42);
    std::normal_distribution<float> noise(0.0f, 40.0f);
    std::vector<uint8_t> b(size_t(kDetectorSide) * kDetectorSide * 2);
    for (uint32_t y = 0; y < kDetectorSide; ++y)
      for (uint32_t x = 0; x < kDetectorSide; ++x) {
        const float level = 300.0f + 3000.0f * float(x + y) / (2 * kDetectorSide) + noise(random);
        const uint16_t s = uint16_t(level < 0 ? 0 : level > 4095 ? 4095 : level);
        b[2 * (size_t(y) * kDetectorSide + x)] = uint8_t(s);
        b[2 * (size_t(y) * kDetectorSide + x) + 1] = uint8_t(s >> 8);
      }
    return b;
  }();
  return bytes;
}
