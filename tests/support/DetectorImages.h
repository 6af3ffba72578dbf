// Detector-like images made at test time, for the tests of the RAW layout guess and of what
// the window makes of it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// Levels of a 12-bit exposure of width x height: each seed gives another phantom.
inline std::vector<float> Exposure(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float base = 1400 + 600 * unit(random);
  const float tiltX = 800 * (unit(random) - 0.5f), tiltY = 800 * (unit(random) - 0.5f);
  // Separable blobs: a row profile times a column profile each.
  std::vector<std::vector<float>> across, down;
  std::vector<float> amplitude;
  for (int b = 0; b < 3; ++b) {
    const float cx = width * unit(random), cy = height * unit(random);
    const float sx = width * (0.08f + 0.15f * unit(random));
    const float sy = height * (0.08f + 0.15f * unit(random));
    amplitude.push_back((unit(random) < 0.5f ? -1 : 1) * (300 + 600 * unit(random)));
    across.emplace_back(width);
    down.emplace_back(height);
    for (uint32_t x = 0; x < width; ++x)
      across.back()[x] = std::exp(-0.5f * std::pow((x - cx) / sx, 2.0f));
    for (uint32_t y = 0; y < height; ++y)
      down.back()[y] = std::exp(-0.5f * std::pow((y - cy) / sy, 2.0f));
  }
  const float dx = width * (0.3f + 0.4f * unit(random)), dy = height * (0.3f + 0.4f * unit(random));
  const float radius = std::min(width, height) * (0.1f + 0.1f * unit(random));
  std::vector<float> levels(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    float* row = levels.data() + size_t(y) * width;
    const float blob[3] = {amplitude[0] * down[0][y], amplitude[1] * down[1][y],
                           amplitude[2] * down[2][y]};
    const float* a[3] = {across[0].data(), across[1].data(), across[2].data()};
    for (uint32_t x = 0; x < width; ++x) {
      float v = base + tiltX * x / width + tiltY * y / height;
      v += blob[0] * a[0][x] + blob[1] * a[1][x] + blob[2] * a[2][x];
      if ((x - dx) * (x - dx) + (y - dy) * (y - dy) < radius * radius) v -= 400;
      // Triangular noise of about 12 levels' deviation, from both halves of one draw.
      const uint32_t draw = random();
      v += float(int((draw & 0xFFFF) % 31) + int((draw >> 16) % 31) - 30);
      row[x] = v < 0 ? 0 : v > 4095 ? 4095 : v;
    }
  }
  return levels;
}
