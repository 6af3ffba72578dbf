#include "Fl_HistogramDrawer.h"
#include "WidgetCapture.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// ---- Column maths ----

TEST(HistogramMaths, LevelCountAndPeak) {
  struct Row {
    int entries, maxLevel, levels;
  } rows[] = {{4096, 0, 4096}, {4096, -5, 4096}, {4096, 1000, 1000}, {4096, 4096, 4096},
              {4096, 9000, 4096}, {0, 10, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(HistogramLevelCount(r.entries, r.maxLevel), r.levels) << r.entries << " " << r.maxLevel;
  }

  struct PeakRow {
    std::vector<int32_t> counts;
    int peak;
  } peaks[] = {{{}, 0},
               {{0, 0, 0}, 0},
               {{5, 70000, 60000, 59999, 12}, 59999},  // at or above the cap never sets the scale
               {{60000, 61000}, 0},
               {{3, 9, 4}, 9}};
  for (const PeakRow& p : peaks) EXPECT_EQ(HistogramPeak(p.counts, 60000), p.peak);
}

TEST(HistogramMaths, ColumnLevelAndSpan) {
  struct Row {
    int levels, width, column, level, span;
  } rows[] = {
      {4096, 800, 400, 2048, 5},  // five levels averaged per column
      {4096, 800, 799, 4090, 5},
      {100, 800, 0, 0, 1},  // fewer levels than columns: neighbours repeat a level
      {100, 800, 7, 0, 1},
      {100, 800, 8, 1, 1},
      {800, 800, 333, 333, 1},
  };
  for (const Row& r : rows) {
    const HistogramScale s = HistogramColumnScale(r.levels, r.width, 50, 10);
    EXPECT_EQ(HistogramColumnLevel(r.column, s), r.level) << r.levels << "/" << r.width << " @" << r.column;
    EXPECT_EQ(s.span, r.span) << r.levels << "/" << r.width;
  }
  EXPECT_EQ(HistogramColumnScale(100, 800, 50, 0).pixelsPerCount, 0.0f);
}

TEST(HistogramMaths, BarHeightAveragesTheSpan) {
  std::vector<int32_t> ramp(4096);
  for (int i = 0; i < 4096; ++i) ramp[i] = i;
  const std::vector<int32_t> flat(10, 100);
  const std::vector<int32_t> dominant{INT32_MAX};
  struct Row {
    const std::vector<int32_t>* counts;
    int level;
    HistogramScale scale;
    int bar;
  } rows[] = {
      {&ramp, 2048, {5.12f, 1.0f, 5}, 2048},   // mean of 2046..2050
      {&ramp, 2048, {5.12f, 0.5f, 5}, 1024},   // scaled by height / peak
      {&ramp, 1, {5.12f, 1.0f, 5}, 2},         // start clamped at 0: (0+1+2+3+4) / 5
      {&flat, 9, {1.0f, 1.0f, 5}, 60},         // entries past the end add nothing
      {&flat, 3, {1.0f, 0.125f, 1}, 13},       // 12.5 rounds half up
      {&flat, 3, {1.0f, 0.0f, 1}, 0},          // no peak, no bar
      {&dominant, 0, {1.0f, 50.0f, 1}, INT32_MAX},  // beyond int: still the tallest bar
  };
  for (const Row& r : rows) {
    EXPECT_EQ(HistogramBarHeight(*r.counts, r.level, r.scale), r.bar) << "level " << r.level;
  }
}

TEST(HistogramMaths, HoverTextFlipsAtTheEdges) {
  // Box at (10, 400), 800 x 50; text 60 x 14.
  struct Row {
    int hoverX, hoverY, x, y;
  } rows[] = {
      {100, 5, 120, 415},  // right of and below the pointer
      {730, 5, 750, 415},  // just fits on the right
      {731, 5, 681, 415},  // would leave the box: left of the pointer
      {100, 26, 120, 436},
      {100, 27, 120, 413},  // would leave at the bottom: above the pointer
      {790, 40, 740, 426},
  };
  for (const Row& r : rows) {
    const HistogramTextPosition p = HistogramHoverTextPosition(10, 400, 800, 50, r.hoverX, r.hoverY, 60, 14);
    EXPECT_EQ(p.x, r.x) << r.hoverX << "," << r.hoverY;
    EXPECT_EQ(p.y, r.y) << r.hoverX << "," << r.hoverY;
  }
}

// ---- The widget, drawn and driven through its handler ----

// Levels 0..199, one per column; level i counts 100 * i, except level 150, which is far above the
// cap and must neither set the scale nor stay inside the strip.
constexpr int kX = 10, kY = 5, kW = 200, kH = 50;
constexpr int kCapped = 150;

std::vector<uint32_t> RampCounts() {
  std::vector<uint32_t> c(kW);
  for (int i = 0; i < kW; ++i) c[i] = 100u * i;
  c[kCapped] = 65000;
  return c;
}

int ExpectedBar(int level) { return (int)((double)((float)(100 * level) * ((float)kH / 19900.0f)) + 0.5); }

CapturedImage::Pixel Rgb(Fl_Color c) {
  uchar r, g, b;
  Fl::get_color(c, r, g, b);
  return {r, g, b};
}

CapturedImage::Pixel Highlight(Fl_Color c) { return Rgb(fl_color_average(c, FL_WHITE, 0.67f)); }

class HistogramWidget : public ::testing::Test {
 protected:
  HistogramWidget() : window(300, 100), hist(kX, kY, kW, kH) {
    window.end();
    hist.color(0x0000ff00);
    hist.labelcolor(FL_WHITE);
    hist.labelsize(11);
    hist.callback([](Fl_Widget*, void* self) { ++static_cast<HistogramWidget*>(self)->callbacks; }, this);
  }

  int Send(int event, int relX = 0, int relY = 0) {
    Fl::e_x = kX + relX;
    Fl::e_y = kY + relY;
    return hist.handle(event);
  }
  void HoverAt(int relX, int relY) {
    Send(FL_ENTER, relX, relY);
    Send(FL_MOVE, relX, relY);
  }

  // Bounding box centre of the hover text: the only drawing with green in it while the window
  // marks are hidden (bars are pure red, the strip is black).
  bool TextCentre(const CapturedImage& img, int& cx, int& cy) {
    int x0 = img.w, x1 = -1, y0 = img.h, y1 = -1;
    for (int y = 0; y < img.h; ++y) {
      for (int x = 0; x < img.w; ++x) {
        if (img.at(x, y).g > 60) {
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
      }
    }
    cx = (x0 + x1) / 2;
    cy = (y0 + y1) / 2;
    return x1 >= 0;
  }

  Fl_Window window;
  Fl_HistogramDrawer hist;
  int callbacks = 0;
};

TEST_F(HistogramWidget, HoverTextNamesTheLevelAsTheOwnerSays) {
  hist.data(RampCounts());
  EXPECT_EQ(hist.hovertext(20), "20(2000)");
  EXPECT_EQ(hist.hovertext(kW), "200(0)");  // beyond the entries
  // Width of the drawn readout: the green part of the picture.
  const auto drawnWidth = [&] {
    const CapturedImage img = CaptureWidget(hist, FL_BLUE);
    int x0 = img.w, x1 = -1;
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x)
        if (img.at(x, y).g > 60) x0 = std::min(x0, x), x1 = std::max(x1, x);
    return x1 - x0;
  };
  HoverAt(20, 10);
  Send(FL_MOVE, 20, 10);
  const int plain = drawnWidth();
  hist.leveltext([](int level) { return std::to_string(level) + " = " + std::to_string(level - 1024) + " HU"; });
  EXPECT_EQ(hist.hovertext(20), "20 = -1004 HU(2000)");
  EXPECT_GT(drawnWidth(), plain + 20);  // the drawing uses the owner's text
  hist.leveltext(nullptr);
  EXPECT_EQ(hist.hovertext(20), "20(2000)");
}

TEST_F(HistogramWidget, EmptyHistogramIsABlackStripAndIgnoresThePointer) {
  EXPECT_EQ(Send(FL_ENTER, 50, 10), 1);
  EXPECT_EQ(Send(FL_MOVE, 50, 10), 1);
  const CapturedImage empty = CaptureWidget(hist, FL_BLUE);
  for (int i = 0; i < empty.w * empty.h; ++i) ASSERT_EQ(empty.at(i % empty.w, i / empty.w), Rgb(FL_BLACK));

  // The enter and move above did not arm the hover readout: no text once data arrives...
  hist.data(RampCounts());
  int cx, cy;
  EXPECT_FALSE(TextCentre(CaptureWidget(hist, FL_BLUE), cx, cy));
  // ...the next move arms it, the one after places it.
  Send(FL_MOVE, 50, 10);
  Send(FL_MOVE, 50, 10);
  EXPECT_TRUE(TextCentre(CaptureWidget(hist, FL_BLUE), cx, cy));
  EXPECT_EQ(Send(FL_LEAVE), 1);
  EXPECT_FALSE(TextCentre(CaptureWidget(hist, FL_BLUE), cx, cy));
}

TEST_F(HistogramWidget, BarHeightsFollowTheCountsAndTheCappedLevelIsCut) {
  hist.data(RampCounts());
  EXPECT_EQ(hist.peak(), 19900);
  const CapturedImage img = CaptureWidget(hist, FL_BLUE);
  for (int col = 0; col < kW; ++col) {
    int bar = 0;
    while (bar < kH && img.at(col, kH - 1 - bar) == Rgb(0x77000000)) ++bar;
    const int expected = col == kCapped ? kH : std::min(kH, ExpectedBar(col));
    ASSERT_EQ(bar, expected) << "column " << col;
    if (bar < kH) {
      ASSERT_EQ(img.at(col, kH - 1 - bar), Rgb(FL_BLACK)) << "column " << col;
    }
  }
}

// Peak 1 with a level counted 50 million times: a bar of 2.5e9 pixels, cut at the top.
TEST_F(HistogramWidget, DominantLevelFillsItsColumn) {
  hist.data({1, 0, 50000000});
  const CapturedImage img = CaptureWidget(hist, FL_BLUE);
  for (int col : {0, 199}) {
    for (int y = 0; y < kH; ++y) ASSERT_EQ(img.at(col, y), Rgb(0x77000000)) << col << "," << y;
  }
}

TEST_F(HistogramWidget, NoPeakDrawsNoBars) {
  hist.data({0, 0, 60000, 70000, 0});
  EXPECT_EQ(hist.peak(), 0);
  const CapturedImage img = CaptureWidget(hist, FL_BLUE);
  for (int i = 0; i < img.w * img.h; ++i) ASSERT_EQ(img.at(i % img.w, i / img.w), Rgb(FL_BLACK));
}

TEST_F(HistogramWidget, WindowColumnsAndHoverHighlight) {
  const auto black = Rgb(FL_BLACK);
  struct Row {
    bool visible;
    int hoverCol;  // -1: pointer away
    int col;
    CapturedImage::Pixel top, bar;
  } rows[] = {
      {false, -1, 60, black, Rgb(0x77000000)},  // marks hidden: inside looks like outside
      {true, -1, 60, Rgb(0x33333300), Rgb(0xff000000)},
      {true, -1, 50, Rgb(0x33333300), Rgb(0xff000000)},  // both bounds inclusive
      {true, -1, 99, Rgb(0x33333300), Rgb(0xff000000)},
      {true, -1, 100, black, Rgb(0x77000000)},
      {true, -1, 49, black, Rgb(0x77000000)},
      {true, 60, 60, Highlight(0x33333300), Highlight(0xff000000)},
      {true, 120, 120, Highlight(0x0000ff00), Highlight(0x77000000)},  // widget colour outside
      {true, 120, 121, black, Rgb(0x77000000)},
      {false, 60, 60, black, Rgb(0x77000000)},  // hidden marks: no highlight either
  };
  hist.data(RampCounts());
  hist.threshold(50, 99);
  for (const Row& r : rows) {
    hist.thresholdvisible(r.visible);
    if (r.hoverCol >= 0) {
      HoverAt(r.hoverCol, 40);
    } else {
      Send(FL_LEAVE);
    }
    const CapturedImage img = CaptureWidget(hist, FL_BLUE);
    EXPECT_EQ(img.at(r.col, 0), r.top) << "column " << r.col << " visible " << r.visible;
    EXPECT_EQ(img.at(r.col, kH - 1), r.bar) << "column " << r.col << " visible " << r.visible;
  }
}

TEST_F(HistogramWidget, HoverTextStaysInsideTheStrip) {
  struct Row {
    int hoverX, hoverY;
    bool right, below;
  } rows[] = {{40, 4, true, true}, {190, 4, false, true}, {40, 46, true, false}, {190, 46, false, false}};
  hist.data(RampCounts());
  for (const Row& r : rows) {
    HoverAt(r.hoverX, r.hoverY);
    int cx, cy;
    ASSERT_TRUE(TextCentre(CaptureWidget(hist, FL_BLUE), cx, cy)) << r.hoverX << "," << r.hoverY;
    EXPECT_EQ(cx > r.hoverX, r.right) << r.hoverX << "," << r.hoverY;
    EXPECT_EQ(cy > r.hoverY, r.below) << r.hoverX << "," << r.hoverY;
  }
}

TEST_F(HistogramWidget, ReleaseReportsButtonAndPositionAndRunsTheCallback) {
  hist.data(RampCounts());
  EXPECT_EQ(Send(FL_PUSH, 70, 20), 0);
  EXPECT_EQ(Send(FL_DRAG, 70, 20), 0);
  EXPECT_EQ(callbacks, 0);
  for (int button = 1; button <= 3; ++button) {
    Fl::e_keysym = FL_Button + button;
    EXPECT_EQ(Send(FL_RELEASE, 30 * button, 7), 0);
    EXPECT_EQ(callbacks, button);
    EXPECT_EQ(hist.clickbutton(), button);
    EXPECT_EQ(hist.clickx(), 30 * button);
    EXPECT_EQ(hist.clicky(), 7);
  }
}

// The strip does not take the push, yet the window still hands it the release.
TEST_F(HistogramWidget, ClickThroughTheWindowReachesTheCallback) {
  window.show();
  Fl::e_x = kX + 33;
  Fl::e_y = kY + 20;
  Fl::e_keysym = FL_Button + FL_RIGHT_MOUSE;
  Fl::handle(FL_PUSH, &window);
  Fl::handle(FL_RELEASE, &window);
  window.hide();
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(hist.clickbutton(), FL_RIGHT_MOUSE);
  EXPECT_EQ(hist.clickx(), 33);
}

// A label image that tries to replace the counts and draw again while the strip draws.
class ReentrantImage : public Fl_Image {
 public:
  ReentrantImage(std::function<void()> hook) : Fl_Image(1, 1, 0), hook(std::move(hook)) {}
  void draw(int, int, int, int, int, int) override {
    if (++calls == 1) hook();
  }
  int calls = 0;

 private:
  std::function<void()> hook;
};

TEST_F(HistogramWidget, DrawKeepsItsCountsAndRefusesNesting) {
  hist.data(RampCounts());
  ReentrantImage probe([this] {
    hist.data({1, 2, 3});
    hist.draw();
  });
  hist.image(probe);
  CaptureWidget(hist, FL_BLUE);
  hist.image(nullptr);
  EXPECT_EQ(probe.calls, 1);  // the nested draw returned before reaching the label
  EXPECT_EQ(hist.data().size(), (size_t)kW);
  EXPECT_EQ(hist.peak(), 19900);
  hist.data({1, 2, 3});  // after the draw the counts can be replaced again
  EXPECT_EQ(hist.data().size(), 3u);
  EXPECT_EQ(hist.peak(), 3);
}

TEST(HistogramData, CountsBeyondTheSignedRangeSaturate) {
  Fl_HistogramDrawer hist(0, 0, 10, 10);
  hist.data({7, 0xffffffffu, 0x80000000u});
  EXPECT_EQ(hist.data(), (std::vector<int32_t>{7, 0x7fffffff, 0x7fffffff}));
  EXPECT_EQ(hist.peak(), 7);
}

}  // namespace
