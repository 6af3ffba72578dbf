// The measurements: the statistics of a whole 8192 x 8192 region (the worst case of a large
// flat panel: every level of 16 bits in use, so all 65536 counts are live), and the update of
// a 1000 x 1000 rectangle and ellipse moved by a pixel at a time, as while dragging. The image
// is a hash of the pixel index, which compare_measure.py rebuilds for numpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Imaging.h"

namespace {

constexpr uint32_t kSide = 8192;

// The level of sample index k: Knuth's multiplicative hash, its top 16 bits.
uint16_t HashLevel(uint64_t k) { return uint16_t((k * 2654435761u & 0xFFFFFFFFu) >> 16); }

RAWProcessor& Image() {
  static RAWProcessor store;
  if (!store.loaded) {
    SampleBuffer samples(size_t(kSide) * kSide);
#pragma omp parallel for schedule(static)
    for (size_t k = 0; k < samples.size(); ++k) samples[k] = HashLevel(k);
    store.AdoptSamples(std::move(samples), kSide);
  }
  return store;
}

// The values numpy is given: a CT-like rescale.
LevelMeaning Meaning() {
  LevelMeaning meaning;
  meaning.scale = 0.5;
  meaning.offset = -1024.0;
  return meaning;
}

void WholeImageStats(benchmark::State& state) {
  RAWProcessor& store = Image();
  const Roi whole{RoiShape::Rectangle, 0, 0, kSide, kSide};
  RegionStats stats;
  for (auto _ : state) {
    if (!RoiStats(store, whole, Meaning(), PixelSize{}, &stats)) {
      state.SkipWithError("no statistics");
      break;
    }
    benchmark::DoNotOptimize(stats);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
  // For compare_measure.py, which checks them against numpy's.
  state.counters["mean"] = stats.mean;
  state.counters["sd"] = stats.sd;
  state.counters["median"] = stats.median;
}
BENCHMARK(WholeImageStats)->Unit(benchmark::kMillisecond)->UseRealTime();

void RegionUpdate(benchmark::State& state) {
  RAWProcessor& store = Image();
  Roi region{RoiShape(state.range(0)), 0, 0, 1000, 1000};
  int64_t step = 0;
  for (auto _ : state) {
    region.x = 3000 + step % 200;
    region.y = 2000 + step % 150;
    ++step;
    RegionStats stats;
    benchmark::DoNotOptimize(RoiStats(store, region, Meaning(), PixelSize{}, &stats));
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(RegionUpdate)
    ->ArgName("shape")
    ->Arg(int(RoiShape::Rectangle))
    ->Arg(int(RoiShape::Ellipse))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void DiagonalProfile(benchmark::State& state) {
  RAWProcessor& store = Image();
  const ProfileLine line{0, 0, kSide - 1, kSide - 1};
  for (auto _ : state) {
    Profile profile;
    benchmark::DoNotOptimize(
        LineProfile(store, line, uint32_t(state.range(0)), Meaning(), PixelSize{}, &profile));
    benchmark::DoNotOptimize(PeakFwhm(profile.values));
  }
}
BENCHMARK(DiagonalProfile)->ArgName("width")->Arg(1)->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
