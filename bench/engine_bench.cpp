// The 16-bit engine's hot loops on a 3072 x 3072 12-bit image, the detector size the viewer
// is made for. MemoryReference reads the same 18 MiB and writes 9 MiB with memcpy on the same
// team, the bandwidth floor the 8-bit conversions are judged against. Rescale runs on one and
// on two threads (last argument) to show how it scales.
#include "DetectorImage.h"
#include "RAWProcessor.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kSide = kDetectorSide;

const std::vector<uint8_t>& ImageBytes() { return DetectorImageBytes(); }

RAWProcessor& Image() {
  static RAWProcessor store;
  if (!store.loaded) store.LoadFromMemory(ImageBytes().data(), uint32_t(ImageBytes().size()), kSide);
  return store;
}

void LoadFromMemory(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = ImageBytes();
  RAWProcessor store;
  for (auto _ : state) benchmark::DoNotOptimize(store.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), kSide));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(LoadFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void MemoryReference(benchmark::State& state) {
  const uint8_t* src = ImageBytes().data();
  const size_t half = ImageBytes().size() / 2;
  std::vector<uint8_t> out(half);
  for (auto _ : state) {
#pragma omp parallel
    {
      const size_t threads = size_t(omp_get_num_threads()), t = size_t(omp_get_thread_num());
      const size_t begin = half * t / threads, end = half * (t + 1) / threads;
      std::memcpy(out.data() + begin, src + begin, end - begin);
      std::memcpy(out.data() + begin, src + half + begin, end - begin);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(MemoryReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void Get8bitDownscaled(benchmark::State& state) {
  RAWProcessor& store = Image();
  std::vector<uint8_t> out;
  for (auto _ : state) benchmark::DoNotOptimize(store.Get8bitDownscaled(out, 1, false));
}
BENCHMARK(Get8bitDownscaled)->Unit(benchmark::kMillisecond)->UseRealTime();

void GetWindowed8bit(benchmark::State& state) {
  RAWProcessor& store = Image();
  std::vector<uint8_t> out;
  const LevelWindow window{1, 800, 3000};
  for (auto _ : state) benchmark::DoNotOptimize(store.GetWindowed8bit(window, out, true));
}
BENCHMARK(GetWindowed8bit)->Unit(benchmark::kMillisecond)->UseRealTime();

void GetHistogram(benchmark::State& state) {
  RAWProcessor& store = Image();
  std::vector<uint32_t> out;
  for (auto _ : state) benchmark::DoNotOptimize(store.GetHistogram(out));
}
BENCHMARK(GetHistogram)->Unit(benchmark::kMicrosecond)->UseRealTime();

void GetAutoLevelWindow(benchmark::State& state) {
  RAWProcessor& store = Image();
  LevelWindow window{};
  for (auto _ : state) benchmark::DoNotOptimize(store.GetAutoLevelWindow(window));
}
BENCHMARK(GetAutoLevelWindow)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Arguments: threads, kernel type, target side in percent of the source. The thread count
// varies fastest, so the two runs of a pair are measured side by side.
void Rescale(benchmark::State& state) {
  RAWProcessor& store = Image();
  const int side = int(kSide * state.range(2) / 100);
  const int previous = omp_get_max_threads();
  omp_set_num_threads(int(state.range(0)));
  for (auto _ : state) std::unique_ptr<RAWProcessor>(store.Rescale(side, side, unsigned(state.range(1))));
  omp_set_num_threads(previous);
}
BENCHMARK(Rescale)
    ->ArgsProduct({{1, 2}, {0, 1, 2, 3, 4}, {50, 200}})
    ->ArgNames({"threads", "kernel", "percent"})
    // The fastest run is the one least disturbed by other work on a shared machine.
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
