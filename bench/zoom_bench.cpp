// Zoom latency of the real window: the time from a zoom change (the zoom field's callback) to
// the complete visible frame on the X server, per kernel x zoom x image size, with the
// longest stall of the UI thread during that time ("stall_ms": how late a repaint could be)
// and the peak resident memory of the process so far ("peak_rss_MB"); the same for a new
// level window ("Level/<size>", the conversion included) and for opening the image from a file
// ("Open/<size>", up to its first complete frame).
//
// Options before the benchmark ones:
//   --sizes=3072,8192   square 12-bit images to open (default 3072)
//   --window=WxH        size of the main window (default: its built-in size)
//   --huge              also open a 32768 x 32768 image from a file and zoom it to 5.00
// Run under `taskset -c 0,1` to measure with two cores. Needs an X display; without one
// every case is skipped and the program still exits 0.
#include <benchmark/benchmark.h>

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Spinner.H>
#include <FL/x.H>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DialogMain.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kKernels[] = {"Nearest", "BiLinear", "BiCubic", "Lanzcos3"};
const double kZooms[] = {0.10, 0.25, 2.00, 5.00};

int windowW = 0, windowH = 0;

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// The program folder of the controller, removed when the bench ends.
const std::string& Folder() {
  static struct Holder {
    std::string path;
    ~Holder() { std::filesystem::remove_all(path); }
  } holder{[] {
    char pattern[] = "/tmp/zoom_bench_XXXXXX";
    return std::string(mkdtemp(pattern));
  }()};
  return holder.path;
}

DialogMain* Controller() {
  static DialogMain* controller = [] {
    static std::string program = Folder() + "/quorvel";
    static char* argv[] = {program.data(), nullptr};
    Fl::lock();
    DialogMain* c = new DialogMain(1, argv);
    if (windowW > 0) c->mainWindow->resize(c->mainWindow->x(), c->mainWindow->y(), windowW, windowH);
    for (int i = 0; i < 20; ++i) Fl::wait(0.01);
    return c;
  }();
  return controller;
}

// Writes a RAW file of side x side seeded 12-bit samples (noise over a ramp), a band of rows
// at a time.
void WriteNoiseFile(const std::string& path, uint32_t side) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937 random(7);
  std::vector<uint8_t> band(size_t(side) * 2 * 256);
  for (uint32_t y = 0; y < side; y += 256) {
    const uint32_t rows = std::min<uint32_t>(256, side - y);
    for (size_t i = 0; i < size_t(side) * rows; ++i) {
      const uint16_t level = static_cast<uint16_t>(((i % side) + (random() & 0x1ff)) & 0x0fff);
      band[2 * i] = static_cast<uint8_t>(level);
      band[2 * i + 1] = static_cast<uint8_t>(level >> 8);
    }
    out.write(reinterpret_cast<const char*>(band.data()),
              static_cast<std::streamsize>(size_t(side) * 2 * rows));
  }
}

// Runs the event loop until done() holds; returns the longest time between two returns of
// the loop, in milliseconds, and false in *ok when 120 s pass first.
double PumpUntil(const std::function<bool()>& done, bool* ok) {
  double longest = 0;
  auto last = Clock::now();
  const auto end = last + std::chrono::seconds(120);
  *ok = true;
  while (!done()) {
    Fl::wait(0.001);
    const auto now = Clock::now();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    if (now > end) {
      *ok = false;
      break;
    }
  }
  return longest;
}

// The load has ended and every tile in view has arrived (the caller then draws the frame and
// waits for the server).
bool FrameComplete(DialogMain* c) {
  return !c->loading && !c->zoomBusy && c->viewer->framecomplete() && !c->overlayGroup->visible();
}

// Returns the longest stall of the UI thread while it waited.
double Settle(DialogMain* c) {
  bool ok;
  const double stall = PumpUntil([c] { return FrameComplete(c); }, &ok);
  c->mainWindow->redraw();
  Fl::flush();
  XSync(fl_display, False);
  return stall;
}

// Opens an image of side x side through the RAW route, from a file, and waits for its first
// frame. *openMs (may be null) receives the time from the load to that frame, *blockedMs the
// time the load call kept the UI thread, *stallMs the longest time the UI thread could not
// repaint from the load call to the frame.
bool Open(uint32_t side, double* openMs = nullptr, double* blockedMs = nullptr,
          double* stallMs = nullptr) {
  DialogMain* c = Controller();
  static uint32_t opened = 0;
  if (opened == side) return c->viewer->image() != nullptr;
  const std::string path = Folder() + "/image" + std::to_string(side) + ".raw";
  WriteNoiseFile(path, side);
  c->rawHeightField->value(std::to_string(side).c_str());
  c->zoomField->value(1.0);
  const auto start = Clock::now();
  c->LoadImageFile(path.c_str());
  const auto loaded = Clock::now();
  const double stall = Settle(c);
  const auto shown = Clock::now();
  std::filesystem::remove(path);
  if (openMs) *openMs = std::chrono::duration<double, std::milli>(shown - start).count();
  if (blockedMs) *blockedMs = std::chrono::duration<double, std::milli>(loaded - start).count();
  if (stallMs) {
    *stallMs = std::max(stall, std::chrono::duration<double, std::milli>(loaded - start).count());
  }
  opened = side;
  return c->viewer->image() != nullptr && c->viewer->imgw() > 0;
}

// The controller with the image of side x side open, or null (the case skipped) without a
// display or an image.
DialogMain* Prepared(benchmark::State& state, uint32_t side) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    state.SkipWithError("needs an X display (DISPLAY is not set)");
    return nullptr;
  }
  if (!Open(side)) {
    state.SkipWithError("the image could not be opened");
    return nullptr;
  }
  return Controller();
}

void ZoomCase(benchmark::State& state, uint32_t side, int kernel, double zoom) {
  DialogMain* c = Prepared(state, side);
  if (c == nullptr) return;
  double stall = 0;
  for (auto _ : state) {
    // From a settled picture at zoom 1 with this kernel.
    c->resizeChoice->value(kernel);
    c->zoomField->value(1.0);
    c->DispatchWidget(c->zoomField);
    Settle(c);

    const auto start = Clock::now();
    c->zoomField->value(zoom);
    c->DispatchWidget(c->zoomField);
    bool ok;
    stall = std::max(stall, PumpUntil([c] { return FrameComplete(c); }, &ok));
    Fl::flush();
    XSync(fl_display, False);
    const auto end = Clock::now();
    if (!ok) {
      state.SkipWithError("the frame did not complete");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  const int expected = static_cast<int>(static_cast<float>(side) * static_cast<float>(zoom));
  if (c->viewer->imgw() != expected) state.SkipWithError("no display image of the zoomed size");
  state.counters["stall_ms"] = stall;
  state.counters["peak_rss_MB"] = PeakRssMb();
  state.counters["display_w"] = c->viewer->imgw();
}

// A new level window at zoom 1: the conversion, then the tiles in view. "blocked_ms" is the
// time the call keeps the UI thread, "stall_ms" the longest time it could not repaint until
// the frame was complete.
void LevelCase(benchmark::State& state, uint32_t side) {
  DialogMain* c = Prepared(state, side);
  if (c == nullptr) return;
  c->zoomField->value(1.0);
  c->DispatchWidget(c->zoomField);
  Settle(c);
  double blocked = 0, stall = 0;
  uint16_t high = 3000;
  for (auto _ : state) {
    c->levelWindow = LevelWindow{1, 100, high};
    high = high == 3000 ? 3500 : 3000;
    const auto start = Clock::now();
    c->RenderImage(true);
    blocked = std::max(blocked,
                       std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    bool ok;
    stall = std::max(stall, PumpUntil([c] { return FrameComplete(c); }, &ok));
    Fl::flush();
    XSync(fl_display, False);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["blocked_ms"] = blocked;
  state.counters["stall_ms"] = std::max(stall, blocked);
  state.counters["peak_rss_MB"] = PeakRssMb();
}

// Opening from a file: the time to the first frame and how long the UI thread stalled.
void OpenCase(benchmark::State& state, uint32_t side) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    state.SkipWithError("needs an X display (DISPLAY is not set)");
    return;
  }
  double openMs = 0, blockedMs = 0, stallMs = 0;
  for (auto _ : state) {
    if (!Open(side, &openMs, &blockedMs, &stallMs)) {
      state.SkipWithError("the image could not be opened");
      return;
    }
    state.SetIterationTime(openMs / 1000.0);
  }
  state.counters["open_ms"] = openMs;
  state.counters["load_blocked_ms"] = blockedMs;
  state.counters["stall_ms"] = stallMs;
  state.counters["peak_rss_MB"] = PeakRssMb();
}

std::vector<uint32_t> ParseSizes(const char* text) {
  std::vector<uint32_t> sizes;
  for (const char* p = text; *p;) {
    sizes.push_back(static_cast<uint32_t>(std::strtoul(p, const_cast<char**>(&p), 10)));
    if (*p == ',') ++p;
    else if (*p) break;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> sizes{3072};
  bool huge = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--sizes=", 8) == 0) sizes = ParseSizes(argv[i] + 8);
    else if (std::strncmp(argv[i], "--window=", 9) == 0)
      std::sscanf(argv[i] + 9, "%dx%d", &windowW, &windowH);
    else if (std::strcmp(argv[i], "--huge") == 0) huge = true;
    else rest.push_back(argv[i]);
  }
  for (const uint32_t side : sizes) {
    char name[64];
    std::snprintf(name, sizeof name, "Open/%u", side);
    benchmark::RegisterBenchmark(name, OpenCase, side)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    std::snprintf(name, sizeof name, "Level/%u", side);
    benchmark::RegisterBenchmark(name, LevelCase, side)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(side > 4096 ? 3 : 5);
    for (int k = 0; k < 4; ++k)
      for (const double zoom : kZooms) {
        char name[64];
        std::snprintf(name, sizeof name, "Zoom/%u/%s/%.2f", side, kKernels[k], zoom);
        benchmark::RegisterBenchmark(name, ZoomCase, side, k, zoom)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(side > 4096 ? 3 : 5);
      }
  }
  if (huge) {
    benchmark::RegisterBenchmark("OpenAndZoom/32768/Nearest/5.00", [](benchmark::State& state) {
      double openMs = 0, blockedMs = 0;
      if (!Open(32768, &openMs, &blockedMs)) {
        state.SkipWithError("the image could not be opened");
        return;
      }
      ZoomCase(state, 32768, 0, 5.00);
      state.counters["open_ms"] = openMs;
      state.counters["load_blocked_ms"] = blockedMs;
    })->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
