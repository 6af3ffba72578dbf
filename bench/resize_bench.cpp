// The viewer's zoom: a 3072 × 3072 gray RGB image rescaled with each offered kernel.
// Case names are "Rescale/<kernel>/<zoom>"; compare_resize.py times the same cases elsewhere.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "RescaleRGB.h"

namespace {

// Times RescaleRGB for four kernels at four zoom factors on one shared source image. main builds
// the pixels and the image around them, then registers the cases with a pointer to that image, so
// both are static and outlive the runs.
constexpr int kSide = 3072;

// Deterministic content that compare_resize.py rebuilds: a ramp with a multiplicative ripple.
std::vector<unsigned char> TestImage() {
  std::vector<unsigned char> px(std::size_t(kSide) * kSide * 3);
  // For example x = 100, y = 50, c = 1 gives 300 + 250 + 101 + 39 = 690, stored as 178. The
  // largest x * y is 9,431,041, well within int.
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      for (int c = 0; c < 3; ++c)
        px[(std::size_t(y) * kSide + x) * 3 + c] =
            static_cast<unsigned char>((x * 3 + y * 5 + c * 101 + ((x * y) >> 7)) & 255);
  return px;
}

void Rescale(benchmark::State& state, Fl_RGB_Image* src, int method, double zoom) {
  const int side = static_cast<int>(kSide * zoom);
  for (auto _ : state) {
    Fl_RGB_Image* out = RescaleRGB(src, side, side, method);
    if (!out) {
      state.SkipWithError("no result");
      break;
    }
    benchmark::DoNotOptimize(out->data()[0]);
    // The image object does not free this pixel array, so it is deleted separately, and first,
    // while out can still supply the pointer. At zoom 2.0 it holds 113,246,208 bytes per pass.
    delete[] const_cast<char*>(out->data()[0]);
    delete out;
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(double(side) * side, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<unsigned char> pixels = TestImage();
  static Fl_RGB_Image source(pixels.data(), kSide, kSide, 3);
  const struct {
    const char* name;
    int method;
  } kernels[] = {{"Nearest", 0}, {"BiLinear", 1}, {"BiCubic", 2}, {"Lanzcos3", 3}};
  for (const auto& k : kernels)
    for (double zoom : {0.25, 0.5, 1.5, 2.0}) {
      char name[64];
      std::snprintf(name, sizeof name, "Rescale/%s/%.2f", k.name, zoom);
      benchmark::RegisterBenchmark(name, Rescale, &source, k.method, zoom)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
