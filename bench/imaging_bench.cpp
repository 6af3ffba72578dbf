// The imaging layer on a 3072 x 3072 12-bit image, the detector size the viewer is made for:
// the RAW import of a file in the page cache (against the engine's load of the same bytes
// from memory, its floor), the gray PNG written strip by strip from a three-byte display
// picture as the viewer's export does, and the RAW export at half size with its sidecar.
// The writers include their fsync.
#include "Imaging.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSide = 3072;

// A smooth 12-bit exposure with detector noise, as little-endian RAW bytes.
const std::string& ImageBytes() {
  static const std::string bytes = [] {
    std::mt19937 random(42);
    std::normal_distribution<float> noise(0.0f, 40.0f);
    std::string b(size_t(kSide) * kSide * 2, '\0');
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        const float level = 300.0f + 3000.0f * float(x + y) / (2 * kSide) + noise(random);
        const uint16_t s = uint16_t(level < 0 ? 0 : level > 4095 ? 4095 : level);
        b[2 * (size_t(y) * kSide + x)] = char(s);
        b[2 * (size_t(y) * kSide + x) + 1] = char(s >> 8);
      }
    return b;
  }();
  return bytes;
}

std::string MakeFolder() {
  char pattern[] = "/tmp/quorvel-imaging-bench-XXXXXX";
  return mkdtemp(pattern);
}

// A folder of its own for the files, removed at exit (the removal is registered after the
// name exists, so it runs while the name still does).
const std::string& Folder() {
  static const std::string folder = MakeFolder();
  static const bool removedAtExit =
      std::atexit([] { std::system(("rm -rf '" + Folder() + "'").c_str()); }) == 0;
  (void)removedAtExit;
  return folder;
}

const std::string& RawFile() {
  static const std::string path = [] {
    const std::string p = Folder() + "/image.raw";
    std::ofstream(p, std::ios::binary) << ImageBytes();
    return p;
  }();
  return path;
}

RAWProcessor& Image() {
  static RAWProcessor store;
  if (!store.loaded) ImportRaw(RawFile(), RawImportOptions{}, store);
  return store;
}

void ImportRawFile(benchmark::State& state) {
  const std::string& path = RawFile();
  for (auto _ : state) {
    RAWProcessor store;
    benchmark::DoNotOptimize(ImportRaw(path, RawImportOptions{}, store));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ImageBytes().size()));
}
BENCHMARK(ImportRawFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void LoadFromMemoryFloor(benchmark::State& state) {
  const std::string& bytes = ImageBytes();
  for (auto _ : state) {
    RAWProcessor store;
    benchmark::DoNotOptimize(store.LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  uint32_t(bytes.size()), kSide));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(LoadFromMemoryFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void WriteDisplayPng(benchmark::State& state) {
  std::vector<uint8_t> gray;
  ConvertToGray(Image(), RawGraySettings(true), gray);
  std::vector<uint8_t> rgb(gray.size() * 3);
  for (size_t i = 0; i < gray.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = gray[i];
  const std::string path = Folder() + "/view.png";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        WriteGrayPng(path, kSide, kSide, PixelStrips(rgb.data(), kSide, size_t(kSide) * 3, 3), nullptr));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(WriteDisplayPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void ExportHalfSizeRaw(benchmark::State& state) {
  const std::string path = Folder() + "/half.img";
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExportRaw(Image(), kSide / 2, kSide / 2, 1, true, path, nullptr));
  }
}
BENCHMARK(ExportHalfSizeRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
