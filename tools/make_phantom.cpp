// Writes a synthetic 12-bit X-ray-like phantom as a headerless little-endian 16-bit RAW file:
// a soft background gradient, a large disc of "tissue", denser rods and a step wedge, with a
// little seeded noise so that the histogram is not a set of spikes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_phantom OUT WIDTH HEIGHT\n");
    return 2;
  }
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  if (width <= 0 || height <= 0) return 2;

  std::mt19937 rng(20261222);
  std::normal_distribution<float> noise(0.0f, 12.0f);
  std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
  const float cx = width * 0.45f, cy = height * 0.5f, radius = height * 0.38f;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float v = 3600.0f - 600.0f * y / height;  // open field: bright, falling off
      const float dx = x - cx, dy = y - cy;
      const float r2 = (dx * dx + dy * dy) / (radius * radius);
      if (r2 < 1.0f) v -= 1800.0f * std::sqrt(1.0f - r2);  // absorbing disc
      for (int rod = 0; rod < 5; ++rod) {
        const float rx = cx + (rod - 2) * radius * 0.35f, ry = cy + radius * 0.3f;
        if ((x - rx) * (x - rx) + (y - ry) * (y - ry) < radius * radius * 0.006f) v -= 300.0f * (rod + 1);
      }
      if (x > width * 0.85f) v = 400.0f + 500.0f * static_cast<int>(5.0f * y / height);  // step wedge
      v += noise(rng);
      pixels[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(std::lround(std::fmin(std::fmax(v, 0.0f), 4095.0f)));
    }
  }
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  for (uint16_t p : pixels) {
    const unsigned char b[2] = {static_cast<unsigned char>(p & 0xFF), static_cast<unsigned char>(p >> 8)};
    std::fwrite(b, 1, 2, f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
