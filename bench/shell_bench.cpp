// The first stage of the display pipeline for a 3072 x 3072 image: the 8-bit conversion, the
// RGB expansion and the hand-over to the viewer ("FirstStage"), against the conversion alone
// ("Conversion"), and the viewer taking its copy of a plain RGB picture, which the toolkit
// makes on one thread ("ViewerCopy"; the first stage hands over a picture that copies itself
// with the whole team). Needs an X display for the controller's window; without one every
// case is skipped and the program still exits 0.
#include <benchmark/benchmark.h>

#include <FL/Fl.H>
#include <FL/Fl_Image.H>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "DialogMain.h"

namespace {

constexpr uint32_t kSide = 3072;

// One controller for every case, holding a seeded 12-bit image.
DialogMain* Controller() {
  static DialogMain* controller = [] {
    // The program folder (for the settings the controller reads) goes when the bench ends.
    static struct Folder {
      std::string path;
      ~Folder() { std::filesystem::remove_all(path); }
    } folder{[] {
      char pattern[] = "/tmp/shell_bench_XXXXXX";
      return std::string(mkdtemp(pattern));
    }()};
    static std::string program = folder.path + "/quorvel";
    static char* argv[] = {program.data(), nullptr};
    Fl::lock();
    DialogMain* c = new DialogMain(1, argv);
    std::vector<uint8_t> bytes(size_t(kSide) * kSide * 2);
    std::mt19937 random(7);
    for (size_t i = 0; i < bytes.size(); i += 2) {
      const uint16_t level = static_cast<uint16_t>(random() & 0x0fff);
      bytes[i] = static_cast<uint8_t>(level);
      bytes[i + 1] = static_cast<uint8_t>(level >> 8);
    }
    c->processor = new RAWProcessor();
    c->processor->LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), kSide);
    c->invert = true;
    return c;
  }();
  return controller;
}

bool HaveDisplay(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && display[0] != '\0') return true;
  state.SkipWithError("needs an X display (DISPLAY is not set)");
  return false;
}

void Conversion(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  DialogMain* c = Controller();
  std::vector<uint8_t> gray;
  for (auto _ : state) {
    c->processor->Get8bitDownscaled(gray, kFullRangeScaled, c->invert);
    benchmark::DoNotOptimize(gray.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(double(kSide) * kSide,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void FirstStage(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  DialogMain* c = Controller();
  for (auto _ : state) {
    c->FirstStage(false);
    benchmark::DoNotOptimize(c->viewer->image());
  }
  state.counters["Mpx/s"] = benchmark::Counter(double(kSide) * kSide,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void ViewerCopy(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  DialogMain* c = Controller();
  std::vector<unsigned char> rgb(size_t(kSide) * kSide * 3, 128);
  Fl_RGB_Image picture(rgb.data(), kSide, kSide, 3);
  for (auto _ : state) {
    c->viewer->image(&picture);
    benchmark::DoNotOptimize(c->viewer->image());
  }
}

BENCHMARK(Conversion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ViewerCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
