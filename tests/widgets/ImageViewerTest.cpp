// The image viewer: its arithmetic, the re-render, the event handler and what draw() paints.
#include "ImageViewerFixture.h"
#include "WidgetCapture.h"

#include <FL/Fl_Image_Surface.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

namespace {

using namespace viewer_fixture;
using ImageViewerMath::NavigatorSize;
using ImageViewerMath::PlaceNavigator;
using ImageViewerMath::ReadoutPixel;

// ---- Arithmetic ----

TEST(ImageViewerMathTest, NavigatorGivesTheLongerSide150Pixels) {
  // The 0x0 row must come out as 150x0, so an empty size may not reach a division by its longer
  // side. For 3x1000 the short side is 150 * 3 / 1000 = 0.45, which leaves a navigator of width 0.
  struct Case { int w, h, navW, navH; };
  const Case cases[] = {{1000, 500, 150, 75}, {500, 1000, 75, 150}, {300, 300, 150, 150},
                        {3, 1000, 0, 150}, {0, 0, 150, 0}};
  for (const Case& c : cases) {
    // Starting from -1, a value no row expects, makes an output that was not written fail the
    // comparison.
    int w = -1, h = -1;
    NavigatorSize(c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.navW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.navH) << c.w << "x" << c.h;
  }
}

// Sweeps PlaceNavigator over display sizes and offsets, with NavigatorSize supplying the frame,
// and checks that the inner rectangle keeps a border on all four sides.
TEST(ImageViewerMathTest, InnerRectangleStaysInsideTheFrameAtEveryOffset) {
  // The right and bottom edges of a viewer at (10, 20) with size 800 x 405; both are exclusive,
  // one past the last pixel.
  const int right = 810, bottom = 425, viewW = 800, viewH = 405;
  // 801 and 406 exceed the view by a single pixel, so the inner rectangle nearly fills the frame.
  // 15360 with 406 is the other extreme: the frame is 150 * 406 / 15360 = 3.96 rows high at most,
  // which leaves hardly any room between its borders.
  for (int displayW : {801, 1000, 2000, 15360})
    for (int displayH : {406, 1000, 4000}) {
      int navW, navH;
      NavigatorSize(displayW, displayH, &navW, &navH);
      const float rw = (float)viewW / displayW, rh = (float)viewH / displayH;
      // Tries about a hundred offsets per width. The minimum step of 1 is needed for width 801,
      // where (801 - 800) / 97 is 0 and the loop would not end.
      for (int sx = 0; sx <= displayW - viewW; sx += std::max(1, (displayW - viewW) / 97))
        for (int sy : {0, (displayH - viewH) / 2, displayH - viewH}) {
          const auto r = PlaceNavigator(right, bottom, navW, navH, rw, rh, sx, sy, displayW,
                                        displayH);
          ASSERT_EQ(r.x, right - navW);
          ASSERT_EQ(r.y, bottom - navH);
          // The comparisons are strict on purpose: since right and bottom are exclusive, equality
          // would mean that the inner rectangle covers the last column or row of the frame's
          // border.
          ASSERT_GT(r.innerX, r.x);
          ASSERT_GT(r.innerY, r.y);
          ASSERT_LT(r.innerX + r.innerW, right) << displayW << " " << sx;
          ASSERT_LT(r.innerY + r.innerH, bottom) << displayH << " " << sy;
        }
    }
}

TEST(ImageViewerMathTest, ReadoutRoundsHalvesAwayFromZeroAndClampsToTheImage) {
  // The expected pixel is (offset + scroll) / zoom, rounded and then limited to 0..size - 1. Row
  // one gives (10 + 100) / 1 = 110; 199 / 2 = 99.5 would round to 100 and is held at 99.
  struct Case { int offset, scroll; float zoom; int size, expected; };
  // The zero zoom rows matter because 0 / 0 is NaN and 5 / 0 is infinity in floating point, and
  // converting either to int is undefined. They pin the answers to the first and the last pixel.
  const Case cases[] = {
      {10, 100, 1.0f, 2000, 110},  // offsets add up at zoom 1
      {3, 0, 2.0f, 100, 2},        // 1.5 rounds up
      {5, 0, 2.0f, 100, 3},        // 2.5 rounds up, not to even
      {1, 0, 2.0f, 100, 1},        // 0.5 rounds up
      {4, 0, 4.0f, 100, 1},
      {199, 0, 2.0f, 100, 99},     // right half of the last display column: 99.5 stays 99
      {600, 0, 1.0f, 300, 299},    // empty area beyond a small image: last column
      {-7, 0, 1.0f, 300, 0},       // left of the widget counts as its edge
      {0, 0, 0.0f, 300, 0},        // zero zoom: no division fault
      {5, 0, 0.0f, 300, 299},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadoutPixel(c.offset, c.scroll, c.zoom, c.size), c.expected)
        << c.offset << "+" << c.scroll << " at " << c.zoom;
}

// ---- Images and re-render ----

using ImageViewerStateTest = ViewerTest;

// Follows one viewer through its life: no image, source set, rendered, unloaded. The steps build
// on each other, so their order matters.
TEST_F(ImageViewerStateTest, KeepsItsOwnCopyAndDropsThePlaceholderForGood) {
  EXPECT_STREQ(viewer->label(), "Drag drop RAW & DCM file to here");
  EXPECT_EQ(viewer->color(), FL_BLACK);
  EXPECT_EQ(viewer->labelcolor(), FL_WHITE);
  // Setting a null image before the first real one must leave the placeholder text in place.
  viewer->image(nullptr);
  EXPECT_EQ(viewer->image(), nullptr);
  EXPECT_NE(viewer->label(), nullptr);

  {
    auto img = MakeImage(40, 30, [](int x, int) { return Rgb{(unsigned char)x, 0, 0}; });
    viewer->image(img.get());
    EXPECT_NE(viewer->image(), img.get());
  }  // the caller's image is gone: the viewer must not need it
  ASSERT_NE(viewer->image(), nullptr);
  EXPECT_EQ(viewer->image()->w(), 40);
  EXPECT_EQ(viewer->imgw(), 0) << "the setter does not render";
  EXPECT_EQ(viewer->label(), nullptr);
  // Here the argument is the viewer's own image. A setter that freed its old copy before
  // duplicating the new one would read released pixels.
  viewer->image(viewer->image());  // its own copy handed back
  ASSERT_NE(viewer->image(), nullptr);
  EXPECT_EQ(viewer->image()->w(), 40);

  viewer->scale(2.0f);
  EXPECT_EQ(viewer->imgw(), 80);
  EXPECT_EQ(viewer->imgh(), 60);
  // Unloading drops both the source and the display image, but the placeholder does not come back.
  viewer->unloadimage();
  EXPECT_EQ(viewer->image(), nullptr);
  EXPECT_EQ(viewer->imgw(), 0);
  EXPECT_EQ(viewer->label(), nullptr);
}

TEST_F(ImageViewerStateTest, ReRenderKeepsTheCentreAndClampsTheOffsets) {
  load(2000, 2000);
  EXPECT_EQ(viewer->scrollx(), 0) << "the first render starts at the top-left corner";
  // Space centres the picture: (2000 - 800) / 2 = 600 and (2000 - 405) / 2 = 797.5, truncated to
  // 797. The steps below need offsets other than 0 to show the re-centring.
  key(' ');
  ASSERT_EQ(viewer->scrollx(), 600);
  ASSERT_EQ(viewer->scrolly(), 797);

  struct Step { float zoom; int sx, sy, w, h; };
  // Each row starts from the offsets the previous one left. At 0.5 the horizontal centre 600 + 400
  // = 1000 moves to 500, and 500 - 400 gives 100; vertically (797 + 202.5) * 0.5 - 202.5 = 297.25
  // gives 297. At 0.25 the vertical result is (297 + 202.5) * 0.5 - 202.5 = 47.25, so 47.
  const Step steps[] = {
      {0.5f, 100, 297, 1000, 1000},  // source point 1000 stays at the centre
      {0.25f, 0, 47, 500, 500},      // fits horizontally: offset 0
      {0.2f, 0, 0, 400, 400},        // fits both ways
      {1.0f, 0, 0, 2000, 2000},      // offsets 0: no re-centring
  };
  for (const Step& s : steps) {
    viewer->scale(s.zoom);
    EXPECT_EQ(viewer->imgw(), s.w);
    EXPECT_EQ(viewer->imgh(), s.h);
    EXPECT_EQ(viewer->scrollx(), s.sx) << s.zoom;
    EXPECT_EQ(viewer->scrolly(), s.sy) << s.zoom;
    EXPECT_LE(viewer->scrollx(), std::max(0, s.w - kW));
    EXPECT_LE(viewer->scrolly(), std::max(0, s.h - kH));
  }
  // One notification per scale call and none for the space key. The calls made while loading were
  // cleared by load().
  EXPECT_EQ(listener.calls,
            (std::vector<std::string>{"Zoom 0.5", "Zoom 0.25", "Zoom 0.2", "Zoom 1"}));

  // Scrolled to the bottom-right end, a smaller zoom still shows no area beyond the image.
  key(FL_End, FL_CTRL);
  // From the top, End goes to the bottom and leaves the horizontal offset alone, so this second
  // key is needed to reach the corner at (1200, 1595).
  key(FL_Right, FL_CTRL);
  // Keeping the centre would ask for (1200 + 400) * 0.6 - 400 = 560 and (1595 + 202.5) * 0.6 -
  // 202.5 = 876, both past the limits of 400 and 795, so this step exercises the clamp.
  viewer->scale(0.6f);
  EXPECT_EQ(viewer->scrollx(), 1200 - kW);
  EXPECT_EQ(viewer->scrolly(), 1200 - kH);
}

TEST_F(ImageViewerStateTest, FitWidthAndResizeMethod) {
  load(1000, 500);
  viewer->fitwidth();
  EXPECT_FLOAT_EQ(viewer->scale(), 0.8f);
  EXPECT_EQ(viewer->imgw(), 800);
  EXPECT_EQ(viewer->imgh(), 400);
  listener.calls.clear();

  // m and apply are the arguments; method, notified and width are the state expected afterwards.
  struct Case { int m; bool apply; int method; bool notified; int width; };
  // The rows share one viewer, so "already the kernel" holds only because the row before it was
  // rejected. The -1 row has to stay last, since it leaves no display image for a later row to
  // check.
  const Case cases[] = {
      {5, true, 0, false, 800},    // out of range
      {0, true, 0, false, 800},    // already the kernel
      {2, false, 2, false, 800},   // kernel only, for the next re-render
      {1, true, 1, true, 800},     // re-rendered at the same zoom
      {-1, true, -1, true, 0},     // taken, but the rescaler refuses it: no image
  };
  for (const Case& c : cases) {
    listener.calls.clear();
    viewer->resizemethod(c.m, c.apply);
    EXPECT_EQ(viewer->resizemethod(), c.method) << c.m;
    EXPECT_EQ(listener.calls.size(), c.notified ? 1u : 0u) << c.m;
    if (c.notified) {
      EXPECT_EQ(listener.calls[0], "Zoom 0.8");
    }
    // The width tells a kept display image (800) from a lost one (0); the listener is told about
    // the re-render in both cases.
    EXPECT_EQ(viewer->imgw(), c.width) << c.m;
  }
  // Relies on the last row above: with no display image there is nothing to save, and the call
  // must report that.
  EXPECT_FALSE(viewer->savetopng(L"/tmp/never-written.png"));
}

TEST_F(ImageViewerStateTest, NothingRendersWithoutASourceAndAZeroZoomLeavesNoImage) {
  viewer->scale(2.0f);
  viewer->fitwidth();
  viewer->resizemethod(1, true);
  EXPECT_TRUE(listener.calls.empty());
  // A zoom requested without a source is dropped, not remembered for the next image: the scale is
  // still 1, not 2.
  EXPECT_FLOAT_EQ(viewer->scale(), 1.0f);

  load(100, 100);
  // Zoom 0 is accepted and reported although it produces no image, so a listener has to cope with
  // a zoom of 0.
  viewer->scale(0.0f);
  EXPECT_EQ(viewer->imgw(), 0);
  EXPECT_EQ(listener.calls, std::vector<std::string>{"Zoom 0"});
}

TEST_F(ImageViewerStateTest, ThinImagesKeepAtLeastOnePixelWhenZoomedOut) {
  struct Case { int w, h; float zoom; int ew, eh; };
  // Sizes are truncated and then raised to at least 1: 1 * 0.1 would be 0 and becomes 1, while 99
  // * 0.5 = 49.5 stays 49. The minimum does not extend to zoom 0, which leaves no image at all.
  const Case cases[] = {
      {2000, 1, 0.1f, 200, 1},
      {1, 2000, 0.5f, 1, 1000},
      {3, 3, 0.1f, 1, 1},
      {100, 100, 0.25f, 25, 25},  // ordinary sizes still truncate as before
      {99, 99, 0.5f, 49, 49},
  };
  for (const Case& c : cases) {
    load(c.w, c.h, c.zoom);
    EXPECT_EQ(viewer->imgw(), c.ew) << c.w << "x" << c.h << " at " << c.zoom;
    EXPECT_EQ(viewer->imgh(), c.eh) << c.w << "x" << c.h << " at " << c.zoom;
  }
}

TEST_F(ImageViewerStateTest, ResizeClampsTheOffsetsToTheNewBox) {
  load(2000, 1000);
  // These are the largest offsets for the 800 x 405 box: 2000 - 800 and 1000 - 405. Enlarging the
  // box therefore has to reduce them.
  scrollTo(1200, 595);
  struct Case { int w, h, sx, sy; };
  // The resizes follow one another. The first lowers the limits to 2000 - 1000 = 1000 and 1000 -
  // 605 = 395. The second raises the vertical limit to 595 again, but the offset stays at 395,
  // because clamping does not restore an earlier position.
  const Case cases[] = {
      {1000, 605, 1000, 395},  // the last columns and rows stay in view
      {1500, 405, 500, 395},
      {2100, 1100, 0, 0},      // fits: back to the start rather than showing a cut image
  };
  for (const Case& c : cases) {
    viewer->resize(kX, kY, c.w, c.h);
    EXPECT_EQ(viewer->scrollx(), c.sx) << c.w;
    EXPECT_EQ(viewer->scrolly(), c.sy) << c.h;
  }
}

// ---- Interaction ----

using ImageViewerEventTest = ViewerTest;

TEST_F(ImageViewerEventTest, NavigationKeys) {
  enum : int { kCtrl = FL_CTRL };
  struct Case {
    int dw, dh;      // display image
    int vw;          // widget width (height stays 405)
    int sx, sy;      // offsets before the key
    int key, state;
    int ex, ey;      // offsets after
  };
  // With an 800 x 405 view the arrows move by a tenth, 80 or 40, and the page keys by 405. Results
  // are held within 0..1200 and 0..595: 1150 + 80 ends at 1200 and 500 + 405 at 595. For a width
  // of 8 a tenth would truncate to 0, hence the expected step of 10.
  const Case cases[] = {
      {2000, 1000, 800, 100, 50, FL_Left, 0, 20, 50},
      {2000, 1000, 800, 50, 50, FL_Left, 0, 0, 50},
      {2000, 1000, 800, 100, 50, FL_Left, kCtrl, 0, 50},
      {2000, 1000, 800, 0, 0, FL_Right, 0, 80, 0},
      {2000, 1000, 800, 1150, 0, FL_Right, 0, 1200, 0},
      {2000, 1000, 800, 0, 0, FL_Right, kCtrl, 1200, 0},
      {2000, 1000, 800, 0, 100, FL_Up, 0, 0, 60},
      {2000, 1000, 800, 0, 30, FL_Up, 0, 0, 0},
      {2000, 1000, 800, 0, 100, FL_Up, kCtrl, 0, 0},
      {2000, 1000, 800, 0, 0, FL_Down, 0, 0, 40},
      {2000, 1000, 800, 0, 580, FL_Down, 0, 0, 595},
      {2000, 1000, 800, 0, 0, FL_Down, kCtrl, 0, 595},
      {2000, 1000, 800, 0, 500, FL_Page_Up, 0, 0, 95},
      {2000, 1000, 800, 0, 500, FL_Page_Up, kCtrl, 0, 0},
      {2000, 1000, 800, 0, 0, FL_Page_Down, 0, 0, 405},
      {2000, 1000, 800, 0, 500, FL_Page_Down, 0, 0, 595},
      {2000, 1000, 800, 0, 0, FL_Page_Down, kCtrl, 0, 595},
      {2000, 1000, 800, 100, 50, FL_Home, 0, 100, 0},   // first to the top
      {2000, 1000, 800, 100, 0, FL_Home, 0, 0, 0},      // then to the left edge
      {2000, 1000, 800, 100, 50, FL_End, 0, 100, 595},  // first to the bottom
      {2000, 1000, 800, 100, 595, FL_End, kCtrl, 1200, 595},  // then to the right end
      {2000, 1000, 800, 0, 0, ' ', 0, 600, 297},
      {2000, 1000, 8, 40, 0, FL_Right, 0, 50, 0},       // narrow widget: step 10
      {2000, 1000, 8, 40, 0, FL_Left, 0, 30, 0},
      // Wider only: vertical keys, Home, End and space do nothing.
      {2000, 300, 800, 500, 0, FL_Home, 0, 500, 0},
      {2000, 300, 800, 500, 0, FL_End, 0, 500, 0},
      {2000, 300, 800, 500, 0, FL_Down, 0, 500, 0},
      {2000, 300, 800, 500, 0, FL_Page_Down, 0, 500, 0},
      {2000, 300, 800, 500, 0, FL_Page_Down, kCtrl, 500, 0},
      {2000, 300, 800, 500, 0, ' ', 0, 500, 0},
      // Fits both ways.
      {300, 200, 800, 0, 0, FL_Right, 0, 0, 0},
      {300, 200, 800, 0, 0, FL_Right, kCtrl, 0, 0},
      {300, 200, 800, 0, 0, FL_Down, kCtrl, 0, 0},
      {300, 200, 800, 0, 0, FL_End, 0, 0, 0},
      {300, 200, 800, 0, 0, FL_Page_Down, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Set again in each row because the narrow rows change the width; it comes before load() so
    // that the offsets are limited for the right box.
    viewer->resize(kX, kY, c.vw, kH);
    load(c.dw, c.dh);
    scrollTo(c.sx, c.sy);
    // An ASSERT that fails inside load() or scrollTo() returns from that helper alone, so the
    // starting offsets are checked here before the key is sent.
    ASSERT_EQ(viewer->scrollx(), c.sx);
    ASSERT_EQ(viewer->scrolly(), c.sy);
    // Loading and scrolling have already asked for redraws. Clearing the damage lets the check
    // below see just what the key caused: a redraw exactly when an offset changed.
    viewer->clear_damage();
    EXPECT_EQ(key(c.key, c.state), 1);
    EXPECT_EQ(viewer->scrollx(), c.ex) << "key " << c.key << " row sx=" << c.sx << " sy=" << c.sy;
    EXPECT_EQ(viewer->scrolly(), c.ey) << "key " << c.key << " row sx=" << c.sx << " sy=" << c.sy;
    EXPECT_EQ(viewer->damage() != 0, c.ex != c.sx || c.ey != c.sy) << "key " << c.key;
    // The listener is offered the page keys without Ctrl first; this one declines them.
    const bool offered = (c.key == FL_Page_Up || c.key == FL_Page_Down) && c.state != kCtrl;
    const std::vector<std::string> calls =
        offered ? std::vector<std::string>{c.key == FL_Page_Down ? "Page 1" : "Page -1"}
                : std::vector<std::string>{};
    EXPECT_EQ(listener.calls, calls) << "key " << c.key;
    listener.calls.clear();
  }
}

TEST_F(ImageViewerEventTest, PageKeysTakenByTheListenerDoNotScroll) {
  // With this answer the viewer must leave the offset alone, but still report the key as used.
  listener.takesPageKeys = true;
  load(2000, 1000);
  // A null call means that the key is not offered to the listener.
  struct Case { int key, state; int sy; const char* call; };
  const Case cases[] = {
      {FL_Page_Down, 0, 200, "Page 1"},
      {FL_Page_Up, 0, 200, "Page -1"},
      {FL_Page_Down, FL_SHIFT, 200, "Page 1"},
      // Ctrl keeps its jump to the bottom and the top.
      {FL_Page_Down, FL_CTRL, 595, nullptr},
      {FL_Page_Up, FL_CTRL, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Back to 200 before each key, since the Ctrl rows move the view. From 200 a plain page step
    // would end at 595 or 0, so a scroll by mistake shows up.
    scrollTo(0, 200);
    listener.calls.clear();
    EXPECT_EQ(key(c.key, c.state), 1);
    EXPECT_EQ(viewer->scrolly(), c.sy) << c.key << " " << c.state;
    const std::vector<std::string> expected =
        c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{};
    EXPECT_EQ(listener.calls, expected) << c.key << " " << c.state;
  }
}

TEST_F(ImageViewerEventTest, OtherKeysGoToTheListenerWithTheirModifierBits) {
  // Escape and Alt combinations are reported as unused so that the window still closes on
  // Escape and the export menu still gets its Alt shortcuts while the viewer has the focus.
  struct Case { int key, state; const char* call; int used; };
  // The recorded line holds the key in decimal, then the Shift, Ctrl and Alt bits of the event
  // state in hex. FL_Escape is 0xff1b, whose low 8 bits are 27. The last column is the return
  // value of handle(): 0 lets the toolkit offer the key elsewhere, even though the listener was
  // told.
  const Case cases[] = {
      {'4', 0, "Key 52 0 0 0", 1},
      {'0', FL_SHIFT | FL_ALT, "Key 48 10000 0 80000", 0},
      {'p', FL_ALT, "Key 112 0 0 80000", 0},
      {FL_Escape, 0, "Key 27 0 0 0", 0},
      {'x', FL_CTRL, "Key 120 0 40000 0", 1},
      {FL_F + 1, 0, "Key 190 0 0 0", 1},  // low 8 bits of the key code
      {'c', 0, nullptr, 1},               // used by the viewer, never passed on
      {FL_Left, 0, nullptr, 1},
  };
  // Run without and with an image, because the viewer's own keys must be consumed in both states.
  for (bool loaded : {false, true}) {
    if (loaded) load(100, 100);
    for (const Case& c : cases) {
      listener.calls.clear();
      EXPECT_EQ(key(c.key, c.state), c.used) << c.key;
      const std::vector<std::string> expected =
          c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{};
      EXPECT_EQ(listener.calls, expected) << c.key;
    }
  }
}

TEST_F(ImageViewerEventTest, PanStopsAtTheEdgeButReportsTheRequest) {
  load(2000, 1000);
  EXPECT_EQ(send(FL_PUSH, 500, 300, 1), 1);
  struct Step { int px, py; int sx, sy; const char* call; };
  // The distance counts from the press at (500, 300), not from the previous drag. The last row
  // asks for 500 + 2000 = 2500 and 300 + 1000 = 1300; the listener gets these numbers, while the
  // offsets stop at 1200 and 595.
  const Step steps[] = {
      {400, 250, 100, 50, "Panning 100 50"},
      {600, 400, 0, 0, "Panning -100 -100"},
      {-2000, -1000, 1200, 595, "Panning 2500 1300"},
  };
  for (const Step& s : steps) {
    listener.calls.clear();
    EXPECT_EQ(send(FL_DRAG, s.px, s.py, 1), 1);
    EXPECT_EQ(viewer->scrollx(), s.sx);
    EXPECT_EQ(viewer->scrolly(), s.sy);
    EXPECT_EQ(listener.calls, std::vector<std::string>{s.call});
  }
  EXPECT_EQ(send(FL_RELEASE, 0, 0, 1), 1);
  listener.calls.clear();
  send(FL_DRAG, 700, 700, 1);
  EXPECT_TRUE(listener.calls.empty()) << "the release ended the pan";

  // Fitting horizontally: only the vertical offset follows.
  load(300, 1000);
  // The pan above ended at the bottom, so the vertical offset is brought to a known start.
  scrollTo(0, 0);
  send(FL_PUSH, 500, 300, 1);
  send(FL_DRAG, 450, 200, 1);
  EXPECT_EQ(viewer->scrollx(), 0);
  EXPECT_EQ(viewer->scrolly(), 100);
  send(FL_RELEASE, 450, 200, 1);
}

TEST_F(ImageViewerEventTest, ShiftDragMeasuresAndAPlainPressEndsIt) {
  load(2000, 1000);
  // Shift is decisive at the press alone: the second drag and the release come without it and
  // still belong to the measurement. The last number recorded is 1 at the release and 0 before it.
  send(FL_PUSH, 100, 100, 1, FL_SHIFT);
  send(FL_DRAG, 120, 90, 1, FL_SHIFT);
  send(FL_DRAG, 150, 60, 1);
  send(FL_RELEASE, 155, 66, 1);
  EXPECT_EQ(listener.calls, (std::vector<std::string>{"Measure 100 100 120 90 0",
                                                      "Measure 100 100 150 60 0",
                                                      "Measure 100 100 155 66 1"}));
  EXPECT_EQ(viewer->scrollx(), 0) << "a measurement does not pan";

  viewer->measuretext("distance = 58 pixels , angle = 30\n");
  // A press without Shift clears the caption at once, before any drag or release.
  send(FL_PUSH, 300, 300, 1);
  EXPECT_EQ(viewer->measuretext(), nullptr);
  send(FL_RELEASE, 300, 300, 1);

  // A re-render drops line and caption as well.
  send(FL_PUSH, 100, 100, 1, FL_SHIFT);
  viewer->measuretext("x");
  // The zoom is unchanged, yet this still counts as a re-render and ends the measurement.
  viewer->scale(1.0f);
  EXPECT_EQ(viewer->measuretext(), nullptr);

  // Without a display image Shift+press starts a pan, which has nothing to move.
  viewer->unloadimage();
  listener.calls.clear();
  send(FL_PUSH, 100, 100, 1, FL_SHIFT);
  send(FL_DRAG, 50, 50, 1, FL_SHIFT);
  send(FL_RELEASE, 50, 50, 1, FL_SHIFT);
  EXPECT_TRUE(listener.calls.empty());
}

TEST_F(ImageViewerEventTest, RightReleaseReadsTheSourcePixel) {
  // sx and sy are the offsets, px and py the pointer in window coordinates.
  struct Case { int sw, sh; float zoom; int sx, sy; int px, py; const char* call; };
  // The widget origin is subtracted, the offset added, the sum divided by the zoom, rounded and
  // clamped. Row two: 599 / 2 = 299.5 would be 300 and is held at 299, and 3 / 2 = 1.5 becomes 2.
  // Row five: 3 / 0.5 = 6 and 5 / 0.5 = 10.
  const Case cases[] = {
      {2000, 1000, 1.0f, 100, 50, kX + 10, kY + 20, "RightClick 110 70"},
      {300, 200, 2.0f, 0, 0, kX + 599, kY + 3, "RightClick 299 2"},   // right half, last column
      {300, 200, 1.0f, 0, 0, kX + 700, kY + 300, "RightClick 299 199"},  // beyond the image
      {300, 200, 1.0f, 0, 0, kX - 5, kY - 5, "RightClick 0 0"},
      {2000, 1000, 0.5f, 0, 0, kX + 3, kY + 5, "RightClick 6 10"},
  };
  for (const Case& c : cases) {
    load(c.sw, c.sh, c.zoom);
    scrollTo(c.sx, c.sy);
    EXPECT_EQ(send(FL_PUSH, c.px, c.py, 3), 1);
    EXPECT_TRUE(listener.calls.empty()) << "the press reads nothing";
    EXPECT_EQ(send(FL_RELEASE, c.px, c.py, 3), 1);
    // The place of the release comes first, for a popup that follows the pointer.
    const std::vector<std::string> calls{"Move " + std::to_string(c.px) + " " + std::to_string(c.py), c.call};
    // Move carries window coordinates, while RightClick carries a pixel of the source image.
    EXPECT_EQ(listener.calls, calls);
  }
  viewer->unloadimage();
  listener.calls.clear();
  // Without a display image the release reports nothing, not even the pointer position.
  send(FL_RELEASE, kX + 10, kY + 10, 3);
  EXPECT_TRUE(listener.calls.empty());
}

TEST_F(ImageViewerEventTest, DropsWheelAndPointerReachOnlyARegisteredListener) {
  char text[] = "/data/scan 1.raw\n";
  // Stands in for the toolkit, which puts pasted or dropped text into these fields before it sends
  // FL_PASTE.
  Fl::e_text = text;
  Fl::e_length = (int)strlen(text);
  Fl::e_dx = Fl::e_dy = 0;
  // A wheel event without movement is still passed on, as "Wheel 0 0" in the list below.
  EXPECT_EQ(send(FL_MOUSEWHEEL, 5, 5), 0) << "the wheel is not consumed";
  Fl::e_dx = 0;
  Fl::e_dy = -1;
  send(FL_MOUSEWHEEL, 5, 5);
  EXPECT_EQ(send(FL_MOVE, 33, 44), 1);
  // Returning 1 to the drag events accepts the drop, after which the toolkit delivers the text
  // with FL_PASTE.
  for (int e : {FL_DND_ENTER, FL_DND_DRAG, FL_DND_LEAVE, FL_DND_RELEASE})
    EXPECT_EQ(send(e, 1, 1), 1) << e;
  EXPECT_EQ(send(FL_PASTE, 1, 1), 1);
  for (int e : {FL_ENTER, FL_LEAVE, FL_FOCUS, FL_UNFOCUS}) EXPECT_EQ(send(e, 1, 1), 1) << e;
  EXPECT_EQ(listener.calls,
            (std::vector<std::string>{"Wheel 0 0", "Wheel 0 -1", "Move 33 44",
                                      "Drop /data/scan 1.raw\n"}));
  // Just the addresses are compared. The recorded pointer is not read, as the copy need not
  // outlive the callback.
  EXPECT_NE(listener.droppedAt, text) << "the listener gets a private copy";

  viewer->notifier(nullptr);
  listener.calls.clear();
  // With nobody to receive the text, the paste and the drag events are refused.
  EXPECT_EQ(send(FL_PASTE, 1, 1), 0);
  for (int e : {FL_DND_ENTER, FL_DND_DRAG, FL_DND_LEAVE, FL_DND_RELEASE})
    EXPECT_EQ(send(e, 1, 1), 0) << e;
  load(300, 200);
  send(FL_MOVE, 1, 1);
  send(FL_RELEASE, kX + 10, kY + 10, 3);
  key('7');
  EXPECT_TRUE(listener.calls.empty());
  // text is a local array, so the toolkit's global pointer must not keep its address after the
  // test.
  Fl::e_text = nullptr;
  Fl::e_length = 0;
}

// ---- Drawing ----

bool Is(const CapturedImage::Pixel& p, Fl_Color c) {
  // Fl::get_color resolves palette entries such as FL_RED as well as packed values such as
  // 0xff555500, so callers can pass either kind. The match is exact, without tolerance.
  uchar r, g, b;
  Fl::get_color(c, r, g, b);
  return p == CapturedImage::Pixel{r, g, b};
}

// Both corners are inclusive. The inverted start values let the first matching pixel set all four
// sides.
struct Box { int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN; };

// Bounding box of the pixels that pass `match`; x0 stays INT_MAX when there are none.
Box Bounds(const CapturedImage& shot, const std::function<bool(int, int)>& match) {
  Box b;
  for (int y = 0; y < shot.h; ++y)
    for (int x = 0; x < shot.w; ++x)
      if (match(x, y)) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

Box Bounds(const CapturedImage& shot, Fl_Color c) {
  return Bounds(shot, [&](int x, int y) { return Is(shot.at(x, y), c); });
}

using ImageViewerDrawTest = ViewerTest;

TEST_F(ImageViewerDrawTest, PlaceholderUntilTheFirstImage) {
  auto white = [](const CapturedImage& shot) { return Bounds(shot, FL_WHITE); };
  const Box label = white(CaptureWidget(*viewer, FL_BLUE));
  ASSERT_NE(label.x0, INT_MAX) << "the placeholder is drawn";
  // Capture coordinates start at the widget's corner, not the window's. The tolerances allow for
  // glyph bounds that are not exactly centred in the text box.
  EXPECT_NEAR((label.x0 + label.x1) / 2.0, kW / 2.0, 3);
  EXPECT_NEAR((label.y0 + label.y1) / 2.0, kH / 2.0, 6);
  EXPECT_TRUE(Is(CaptureWidget(*viewer, FL_BLUE).at(5, 5), FL_BLACK)) << "own colour fill";

  load(50, 50);
  viewer->unloadimage();
  EXPECT_EQ(white(CaptureWidget(*viewer, FL_BLUE)).x0, INT_MAX);
}

TEST_F(ImageViewerDrawTest, ShowsTheVisiblePartAsTheImageItselfWould) {
  // A fixed seed keeps the noise the same on each run, and noise makes a shift by a single pixel
  // visible. The braces around the three gen() calls guarantee their left-to-right order.
  std::mt19937 gen(7);
  auto source = MakeImage(1000, 600, [&](int, int) {
    return Rgb{(unsigned char)gen(), (unsigned char)gen(), (unsigned char)gen()};
  });
  // Done by hand instead of with load(), because the source is needed again for the reference
  // drawing.
  viewer->image(source.get());
  viewer->scale(1.0f);
  scrollTo(123, 77);
  const CapturedImage shot = CaptureWidget(*viewer, FL_BLUE);

  Fl_Image_Surface surface(kW, kH);
  surface.set_current();
  fl_color(FL_BLACK);
  fl_rectf(0, 0, kW, kH);
  // Draws the source directly with the same offsets, 123 and 77, giving an expected picture that
  // does not depend on the viewer.
  source->draw(0, 0, kW, kH, 123, 77);
  std::unique_ptr<Fl_RGB_Image> reference(surface.image());
  // Later drawing would otherwise still go to the off-screen surface.
  Fl_Display_Device::display_device()->set_current();

  int differing = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // A 1000 x 600 image gets a navigator of 150 x 90, which covers the picture there.
      if (x >= kW - 150 && y >= kH - 90) continue;  // navigator corner
      const uchar* r = (const uchar*)reference->data()[0] + ((size_t)y * kW + x) * 3;
      differing += !(shot.at(x, y) == CapturedImage::Pixel{r[0], r[1], r[2]});
    }
  EXPECT_EQ(differing, 0);

  // A small image leaves the widget colour around it.
  load(300, 200, 1.0f, [](int, int) { return Rgb{9, 9, 9}; });
  const CapturedImage small = CaptureWidget(*viewer, FL_BLUE);
  EXPECT_EQ(small.at(299, 199), (CapturedImage::Pixel{9, 9, 9}));
  EXPECT_TRUE(Is(small.at(300, 100), FL_BLACK));
  EXPECT_TRUE(Is(small.at(100, 200), FL_BLACK));
}

TEST_F(ImageViewerDrawTest, NavigatorFrameSitsBottomRightWithTheViewInside) {
  // The colour of the view rectangle: 67 % frame colour and 33 % white. Pixels are compared
  // exactly, so this has to match what draw() uses.
  const Fl_Color inner = fl_color_average(0xff555500, FL_WHITE, 0.67f);
  struct Case { int sw, sh; bool toEnd; Box frame, view; };
  // Row one: the navigator is 150 x 75, so the frame starts at 800 - 150 = 650 and 405 - 75 = 330.
  // The view covers 150 * 800 / 2000 = 60 by 75 * 405 / 1000 = 30 pixels, less 2 each way for the
  // border: 58 x 28, from (651, 331) to (708, 358).
  const Case cases[] = {
      {2000, 1000, false, {650, 330, 799, 404}, {651, 331, 708, 358}},
      {2000, 1000, true, {650, 330, 799, 404}, {741, 376, 798, 403}},
      {1000, 2000, false, {725, 255, 799, 404}, {726, 256, 783, 283}},
      {800, 406, false, {650, 329, 799, 404}, {651, 330, 798, 402}},  // just taller
  };
  for (const Case& c : cases) {
    load(c.sw, c.sh);
    scrollTo(0, 0);
    if (c.toEnd) {
      key(FL_Right, FL_CTRL);
      key(FL_Down, FL_CTRL);
    }
    const CapturedImage shot = CaptureWidget(*viewer, FL_BLUE);
    const Box f = Bounds(shot, 0xff555500), v = Bounds(shot, inner);
    EXPECT_EQ(std::vector<int>({f.x0, f.y0, f.x1, f.y1}),
              std::vector<int>({c.frame.x0, c.frame.y0, c.frame.x1, c.frame.y1}))
        << c.sw << "x" << c.sh;
    EXPECT_EQ(std::vector<int>({v.x0, v.y0, v.x1, v.y1}),
              std::vector<int>({c.view.x0, c.view.y0, c.view.x1, c.view.y1}))
        << c.sw << "x" << c.sh << (c.toEnd ? " at the end" : "");
  }

  // 800 x 405 equals the widget size exactly; the 800 x 406 row above shows that one more row
  // brings the navigator back.
  for (int size : {300, 800}) {  // fits both ways: hidden at the next draw
    load(size, 405);
    EXPECT_EQ(Bounds(CaptureWidget(*viewer, FL_BLUE), 0xff555500).x0, INT_MAX) << size;
  }
  viewer->navigatorcolor(FL_GREEN);
  load(2000, 1000);
  EXPECT_EQ(Bounds(CaptureWidget(*viewer, FL_BLUE), FL_GREEN).x1, kW - 1);
}

TEST_F(ImageViewerDrawTest, CrosshairLeavesThePixelFree) {
  load(300, 200);
  send(FL_RELEASE, kX + 100, kY + 50, 3);
  CapturedImage shot = CaptureWidget(*viewer, FL_BLUE);
  EXPECT_FALSE(Is(shot.at(100, 50), FL_RED));
  // Lines of width 1 leave out their end points, so the gap spans the end points as well.
  const int onLine[][2] = {{100, 0}, {100, 48}, {100, 51}, {100, kH - 1},
                           {0, 50}, {98, 50}, {101, 50}, {kW - 1, 50}};
  for (const auto& p : onLine) EXPECT_TRUE(Is(shot.at(p[0], p[1]), FL_RED)) << p[0] << "," << p[1];
  // Diagonal to the clicked pixel, so it lies on neither line and must still show the picture.
  EXPECT_FALSE(Is(shot.at(101, 51), FL_RED));

  // A left press, a drag step and a re-render each hide it.
  const std::function<void()> hiders[] = {
      [&] { send(FL_PUSH, kX + 10, kY + 10, 1); send(FL_RELEASE, kX + 10, kY + 10, 1); },
      [&] { send(FL_DRAG, kX + 10, kY + 10, 1); },
      [&] { viewer->scale(1.0f); },
  };
  for (const auto& hide : hiders) {
    send(FL_RELEASE, kX + 100, kY + 50, 3);
    // Confirms that the crosshair is back before each hider runs; otherwise the check after it
    // would prove nothing.
    ASSERT_NE(Bounds(CaptureWidget(*viewer, FL_BLUE), FL_RED).x0, INT_MAX);
    hide();
    EXPECT_EQ(Bounds(CaptureWidget(*viewer, FL_BLUE), FL_RED).x0, INT_MAX);
  }
}

TEST_F(ImageViewerDrawTest, MeasuringLineWithItsCaptionBelowOrAbove) {
  const Fl_Color light = 0xff666600;
  struct Case { int x1, y1, x2, y2; bool below; };
  // The caption goes below only when the line ends lower than it starts; a horizontal line counts
  // as not lower.
  const Case cases[] = {
      {100, 100, 300, 200, true},
      {100, 200, 300, 100, false},
      {300, 150, 100, 150, false},  // horizontal: above
  };
  for (const Case& c : cases) {
    load(2000, 1000, 1.0f, [](int, int) { return Rgb{60, 60, 60}; });
    send(FL_PUSH, kX + c.x1, kY + c.y1, 1, FL_SHIFT);
    send(FL_DRAG, kX + c.x2, kY + c.y2, 1, FL_SHIFT);
    // The end point stays at the last drag position. If the release moved it, the midpoint tested
    // below would shift by 25 pixels each way.
    send(FL_RELEASE, kX + c.x2 + 50, kY + c.y2 + 50, 1, FL_SHIFT);  // the end stays
    viewer->measuretext("distance = 223 pixels , angle = 117\n");
    const CapturedImage shot = CaptureWidget(*viewer, FL_BLUE);

    // The line: light core with a black border.
    const int mx = (c.x1 + c.x2) / 2, my = (c.y1 + c.y2) / 2;
    EXPECT_TRUE(Is(shot.at(mx, my), light));
    EXPECT_TRUE(Is(shot.at(mx, my - 2), FL_BLACK) || Is(shot.at(mx, my + 2), FL_BLACK));
    // The caption: reddish glyph pixels away from the line's rows (and the navigator).
    const int top = std::min(c.y1, c.y2) - 3, bottom = std::max(c.y1, c.y2) + 3;
    // The grey picture (60, 60, 60) fails the red test, and x < 600 keeps out the navigator, which
    // is reddish too and starts at 650.
    const Box cap = Bounds(shot, [&](int x, int y) {
      const auto p = shot.at(x, y);
      return (y < top || y > bottom) && x < 600 && p.r > 100 && p.r > p.g + 40;
    });
    const int baseline = c.below ? c.y2 + 20 : c.y2 - 20;
    ASSERT_NE(cap.x0, INT_MAX) << "caption drawn";
    EXPECT_GE(cap.x0, std::min(c.x1, c.x2));
    EXPECT_LE(cap.x0, std::min(c.x1, c.x2) + 3);
    EXPECT_LE(cap.y1, baseline + 4);
    EXPECT_GE(cap.y0, baseline - 13);
    EXPECT_GT(cap.x1 - cap.x0, 200) << "the whole caption on one line";
    // Looks at the two columns just left of the first glyph. The threshold of 40 separates the
    // black outline from the grey 60 around it.
    const Box outline = Bounds(shot, [&](int x, int y) {
      const auto p = shot.at(x, y);  // darker than the grey picture
      return x < cap.x0 && x >= cap.x0 - 2 && y >= cap.y0 && y <= cap.y1 && p.r < 40 &&
             p.g < 40 && p.b < 40;
    });
    EXPECT_NE(outline.x0, INT_MAX) << "outlined in black";
  }

  // The caption's closing line break draws no glyph.
  viewer->measuretext("distance = 223 pixels , angle = 117");
  // Uses the line left by the last row above, so the two captures differ in nothing but the line
  // break of the caption.
  const CapturedImage oneLine = CaptureWidget(*viewer, FL_BLUE);
  viewer->measuretext("distance = 223 pixels , angle = 117\n");
  EXPECT_TRUE(oneLine.rgb == CaptureWidget(*viewer, FL_BLUE).rgb);

  // A right click removes the line (and with it the caption).
  send(FL_RELEASE, kX + 700, kY + 10, 3);
  const CapturedImage shot = CaptureWidget(*viewer, FL_BLUE);
  EXPECT_EQ(Bounds(shot, light).x0, INT_MAX);
}

}  // namespace
