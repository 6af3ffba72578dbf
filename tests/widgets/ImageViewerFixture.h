// Shared pieces of the image viewer tests: a listener that records every call, test images
// and event feeding through the toolkit's event fields.
#ifndef QUORVEL_TESTS_IMAGE_VIEWER_FIXTURE_H
#define QUORVEL_TESTS_IMAGE_VIEWER_FIXTURE_H

#include "Fl_ImageViewer.h"

#include <FL/Fl.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace viewer_fixture {

struct Rgb {
  unsigned char r, g, b;
};

// Records each notification as one line, e.g. "Panning -5 10".
class RecordingListener : public Fl_ImageViewerNotifier {
public:
  std::vector<std::string> calls;

  void OnRightClick(int x, int y) override { add("RightClick %d %d", x, y); }
  void OnZoomChanged(float zoom) override { add("Zoom %g", zoom); }
  void OnPanning(int ox, int oy) override { add("Panning %d %d", ox, oy); }
  void OnMouseMove(int x, int y) override { add("Move %d %d", x, y); }
  void OnMeasure(int x1, int y1, int x2, int y2, bool done) override {
    add("Measure %d %d %d %d %d", x1, y1, x2, y2, done ? 1 : 0);
  }
  void OnDropFile(const char* text) override {
    droppedAt = text;
    add("Drop %s", text);
  }
  void OnClipboardCopied(ClipboardCopy result, int width, int height) override {
    static const char* const kNames[] = {"Copied", "NoImage", "TooLarge"};
    add("%s %d %d", kNames[static_cast<int>(result)], width, height);
  }
  void OnKeyPressed(int key, int shift, int ctrl, int alt) override {
    add("Key %d %x %x %x", key, shift, ctrl, alt);
  }
  void OnMouseWheel(int dx, int dy) override { add("Wheel %d %d", dx, dy); }
  bool OnPageKey(int step) override {
    add("Page %d", step);
    return takesPageKeys;
  }

  const char* droppedAt = nullptr;  // address of the last dropped text
  bool takesPageKeys = false;       // what OnPageKey answers

private:
  template <typename... A>
  void add(const char* format, A... args) {
    char line[128];
    snprintf(line, sizeof line, format, args...);
    calls.push_back(line);
  }
};

// An image that owns its pixels, filled by colour(x, y).
inline std::unique_ptr<Fl_RGB_Image> MakeImage(int w, int h,
                                               const std::function<Rgb(int, int)>& colour) {
  unsigned char* px = new unsigned char[(size_t)w * h * 3];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      unsigned char* p = px + ((size_t)y * w + x) * 3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  auto img = std::make_unique<Fl_RGB_Image>(px, w, h, 3);
  img->alloc_array = 1;
  return img;
}

inline Rgb Black(int, int) { return {0, 0, 0}; }

// A window at the screen origin with the viewer in an 800 x 405 box at (10, 20), so that
// window and widget coordinates differ. The window is not shown unless a test needs it.
class ViewerTest : public ::testing::Test {
protected:
  static constexpr int kX = 10, kY = 20, kW = 800, kH = 405;

  ViewerTest() : window(0, 0, kX + kW + 10, kY + kH + 10) {
    // The viewer's tiles reach this thread through the toolkit's wake-up calls.
    static const bool threadSupport = (Fl::lock(), true);
    static_cast<void>(threadSupport);
    viewer = new Fl_ImageViewer(kX, kY, kW, kH);
    window.end();
    viewer->notifier(&listener);
  }

  // Runs the event loop until every tile in view has arrived; false after 10 s.
  bool settle() {
    for (int i = 0; i < 1000 && !viewer->framecomplete(); ++i) Fl::wait(0.01);
    return viewer->framecomplete();
  }

  // Gives the viewer a w x h source and renders it at zoom with the box kernel.
  void load(int w, int h, float zoom = 1.0f,
            const std::function<Rgb(int, int)>& colour = Black) {
    auto img = MakeImage(w, h, colour);
    viewer->image(img.get());
    viewer->scale(zoom);
    ASSERT_TRUE(settle());
    listener.calls.clear();
  }

  int send(int event, int x, int y, int button = 0, int state = 0) {
    Fl::e_x = x;
    Fl::e_y = y;
    Fl::e_state = state;
    if (button) Fl::e_keysym = FL_Button + button;
    Fl::e_number = event;
    return viewer->handle(event);
  }

  int key(int k, int state = 0) {
    Fl::e_keysym = k;
    Fl::e_state = state;
    Fl::e_number = FL_KEYDOWN;
    return viewer->handle(FL_KEYDOWN);
  }

  // Pans with the left button so that the offsets become (sx, sy) where the image allows.
  void scrollTo(int sx, int sy) {
    const int px = 400, py = 200;
    send(FL_PUSH, px, py, 1);
    send(FL_DRAG, px + viewer->scrollx() - sx, py + viewer->scrolly() - sy, 1);
    send(FL_RELEASE, px, py, 1);
    ASSERT_TRUE(settle());
    listener.calls.clear();
  }

  Fl_Window window;
  Fl_ImageViewer* viewer;  // owned by the window
  RecordingListener listener;
};

}  // namespace viewer_fixture

#endif
