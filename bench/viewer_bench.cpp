// The image viewer: redraw cost of an 800 x 405 view over a small and over the largest display
// image (it must not grow with the zoom), and the zoom per kernel: from the re-render to the
// last tile in view.
#include "Fl_ImageViewer.h"

#include <FL/Fl.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace {

// A depth-3 gray source that owns its pixels; seeded noise so no kernel meets flat data.
std::unique_ptr<Fl_RGB_Image> NoiseImage(int w, int h) {
  unsigned char* px = new unsigned char[(size_t)w * h * 3];
  std::mt19937 gen(11);
  for (size_t i = 0; i < (size_t)w * h; ++i)
    px[3 * i] = px[3 * i + 1] = px[3 * i + 2] = (unsigned char)gen();
  auto img = std::make_unique<Fl_RGB_Image>(px, w, h, 3);
  img->alloc_array = 1;
  return img;
}

// Runs the event loop until every tile in view has arrived.
void Settle(const Fl_ImageViewer& viewer) {
  while (!viewer.framecomplete()) Fl::wait(0.001);
}

// The viewer's tiles arrive through the toolkit's wake-up calls.
void ThreadSupport() {
  static const bool on = (Fl::lock(), true);
  static_cast<void>(on);
}

// One shown window holding the viewer; the display image is rebuilt only when its size changes.
struct View {
  Fl_Window window{0, 0, 800, 405};
  Fl_ImageViewer* viewer;
  int displayW = 0;
  View() : viewer((ThreadSupport(), new Fl_ImageViewer(0, 0, 800, 405))) {
    window.end();
    window.show();
    for (int i = 0; i < 20; ++i) Fl::wait(0.01);
  }
  void show(int sourceSize, float zoom) {
    if (displayW == (int)(sourceSize * zoom)) return;
    viewer->unloadimage();
    auto src = NoiseImage(sourceSize, sourceSize);
    viewer->image(src.get());
    viewer->scale(zoom);
    Settle(*viewer);
    displayW = viewer->imgw();
  }
};

void BM_Redraw(benchmark::State& state) {
  if (!getenv("DISPLAY")) {
    state.SkipWithError("needs an X display (DISPLAY is not set)");
    return;
  }
  static View* view = new View;  // lives until exit: the X connection must outlive it
  view->show((int)state.range(0), (float)state.range(1));
  // Scrolled to the middle, where every visible pixel comes from the display image.
  Fl::e_keysym = ' ';
  Fl::e_state = 0;
  view->viewer->handle(FL_KEYDOWN);
  Settle(*view->viewer);
  for (auto _ : state) {
    view->viewer->redraw();
    Fl::flush();
    XSync(fl_display, False);  // include the server's work
  }
  state.counters["display_width"] = view->viewer->imgw();
}
// 1000 x 1000 at zoom 1, and 3072 x 3072 at zoom 5 (15360 x 15360).
BENCHMARK(BM_Redraw)->Args({1000, 1})->Args({3072, 5})->Unit(benchmark::kMicrosecond);

void BM_ScaleTo2(benchmark::State& state) {
  ThreadSupport();
  static auto source = NoiseImage(3072, 3072);
  Fl_ImageViewer viewer(0, 0, 800, 405);
  viewer.image(source.get());
  viewer.resizemethod((int)state.range(0), false);
  for (auto _ : state) {
    viewer.scale(2.0f);  // every call re-renders
    Settle(viewer);
  }
  state.SetLabel(state.range(0) == 0   ? "Nearest"
                 : state.range(0) == 1 ? "BiLinear"
                 : state.range(0) == 2 ? "BiCubic"
                                       : "Lanzcos3");
}
BENCHMARK(BM_ScaleTo2)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
