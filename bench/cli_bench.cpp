// quorvel-cli's render against the imaging layer's own work, and a batch over jobs.
//
// EngineLoadConvertEncode is the floor: a 3072 x 3072 12-bit RAW file imported, converted to
// grays as the window shows it and written as a PNG, called directly. CliRender is the same
// file through the command line's render verb at zoom 1 (argument parsing left out); it is
// meant to stay within 1.5 times the floor. CliBatch renders 500 files of 256 x 256 with 1, 2,
// 4 and 8 jobs, to show how the batch scales with the processors; its peer CliBatchFullTeams
// does the same with every job's parallel loops on a team of every usable processor (as before
// the batch gave each job its share), so jobs x team threads exceed the processors. Run both
// under `taskset -c 0,1` too, to see them on two processors.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Batch.h"
#include "Imaging.h"
#include "Platform.h"
#include "Verbs.h"

namespace {

constexpr uint32_t kSide = 3072;
constexpr uint32_t kSmallSide = 256;
constexpr size_t kBatchFiles = 500;

// A smooth 12-bit exposure with detector noise, as little-endian RAW bytes.
std::vector<uint8_t> Exposure(uint32_t side, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 40.0f);
  std::vector<uint8_t> b(size_t(side) * side * 2);
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const float level = 300.0f + 3000.0f * float(x + y) / float(2 * side) + noise(random);
      const uint16_t s = uint16_t(level < 0 ? 0 : level > 4095 ? 4095 : level);
      b[2 * (size_t(y) * side + x)] = uint8_t(s);
      b[2 * (size_t(y) * side + x) + 1] = uint8_t(s >> 8);
    }
  return b;
}

// The benchmark's files in a folder of their own, removed when the program ends.
struct Fixture {
  std::string folder;
  std::string large;               // the 3072 x 3072 RAW file
  std::vector<std::string> small;  // the batch's RAW files
  std::vector<std::string> outputs;

  Fixture() {
    char name[] = "/tmp/quorvel_cli_bench_XXXXXX";
    folder = mkdtemp(name);
    large = Write("large.raw", Exposure(kSide, 42));
    const std::vector<uint8_t> smallBytes = Exposure(kSmallSide, 7);
    for (size_t i = 0; i < kBatchFiles; ++i) {
      small.push_back(Write("small" + std::to_string(i) + ".raw", smallBytes));
      outputs.push_back(folder + "/small" + std::to_string(i) + ".png");
    }
  }
  ~Fixture() {
    // Everything in the folder was made here: the inputs and the PNG files written to it.
    for (const std::string& f : small) std::remove(f.c_str());
    for (const std::string& f : outputs) std::remove(f.c_str());
    for (const char* f : {"large.raw", "large.png", "engine.png"})
      std::remove((folder + "/" + f).c_str());
    rmdir(folder.c_str());
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }
};

Fixture& Files() {
  static Fixture fixture;
  return fixture;
}

void EngineLoadConvertEncode(benchmark::State& state) {
  const std::string out = Files().folder + "/engine.png";
  for (auto _ : state) {
    RAWProcessor store;
    RawImportOptions options;
    options.height = kSide;
    std::vector<uint8_t> gray;
    const bool done = ImportRaw(Files().large, options, store).ok() &&
                      ConvertToGray(store, RawGraySettings(true), gray) &&
                      WriteGrayPng(out, store.width, store.height,
                                   PixelStrips(gray.data(), store.width, store.width, 1), nullptr);
    if (!done) {
      state.SkipWithError("the engine's render failed");
      break;
    }
  }
}
BENCHMARK(EngineLoadConvertEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void CliRender(benchmark::State& state) {
  CliOptions options;
  options.verb = Verb::Render;
  options.rawHeight = kSide;
  const std::string out = Files().folder + "/large.png";
  for (auto _ : state) {
    if (!RenderOne(Files().large, out, options).ok) {
      state.SkipWithError("render failed");
      break;
    }
  }
}
BENCHMARK(CliRender)->Unit(benchmark::kMillisecond)->UseRealTime();

// The batch with every job's team sized by the batch, or, with fullTeams, by the job itself
// to every usable processor.
void Batch(benchmark::State& state, bool fullTeams) {
  CliOptions options;
  options.verb = Verb::Render;
  options.rawHeight = kSmallSide;
  const Fixture& files = Files();
  const int processors = static_cast<int>(UsableProcessorCount());
  for (auto _ : state) {
    const size_t failed = RunBatch(
        kBatchFiles, unsigned(state.range(0)),
        [&](size_t i) {
          if (fullTeams) omp_set_num_threads(processors);
          return RenderOne(files.small[i], files.outputs[i], options);
        },
        [](size_t, const JobOutcome&) {});
    if (failed != 0) {
      state.SkipWithError("a batch render failed");
      break;
    }
  }
  state.counters["files/s"] = benchmark::Counter(double(kBatchFiles),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void CliBatch(benchmark::State& state) { Batch(state, false); }
BENCHMARK(CliBatch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void CliBatchFullTeams(benchmark::State& state) { Batch(state, true); }
// With one job both give it every processor: that case is CliBatch/1.
BENCHMARK(CliBatchFullTeams)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
