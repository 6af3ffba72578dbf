// The controls that change how the loaded image is shown: the threshold button, histogram
// picks, the RAW height field, the size fields and the two fit buttons.
#include <FL/Fl.H>
#include <FL/Fl_Light_Button.H>

#include <cmath>
#include <string>

#include "Fl_HistogramDrawer.h"
#include "Fl_ImageViewer.h"
#include "RawImageFixture.h"

namespace {

using LevelControlsTest = RawImageFixture;

TEST_F(LevelControlsTest, ThresholdButtonSwitchesBetweenWindowAndFullRange) {
  DialogMain& c = Start();
  // Dense levels 1000..1099 give the window; one bright sample sets the full range.
  RawImage image = Ramp(200, 100, 1000, 1099);
  image.samples.back() = 4000;
  LoadImage(image);
  ASSERT_EQ(c.levelWindow.low, 0);
  ASSERT_LT(c.levelWindow.high, 1200);
  const LevelWindow window = c.levelWindow;
  const auto windowed = [&](uint16_t s) { return WindowedGray(s, window, true); };
  const auto full = [](uint16_t s) { return FullRangeGray(s, 4000, true); };

  c.thresholdButton->value(1);
  c.DispatchWidget(c.thresholdButton);
  ASSERT_TRUE(WaitForZoom());
  EXPECT_TRUE(c.thresholdButton->active());
  EXPECT_EQ(WrongBytes(DisplayedGray(), *c.processor, windowed), 0u);
  EXPECT_NE(LogText().find("\nThreshold min = 0, max = " + std::to_string(window.high)),
            std::string::npos);

  c.thresholdButton->value(0);
  c.DispatchWidget(c.thresholdButton);
  EXPECT_TRUE(c.mainGroup->active());  // given back before the worker ends
  EXPECT_TRUE(c.thresholdButton->active());
  ASSERT_TRUE(WaitForZoom());
  EXPECT_EQ(WrongBytes(DisplayedGray(), *c.processor, full), 0u);

  // Switched on without a window: the full range again.
  c.levelWindow = LevelWindow{};
  c.thresholdButton->value(1);
  c.DispatchWidget(c.thresholdButton);
  ASSERT_TRUE(WaitForZoom());
  EXPECT_TRUE(c.thresholdButton->active());
  EXPECT_EQ(WrongBytes(DisplayedGray(), *c.processor, full), 0u);
}

TEST_F(LevelControlsTest, ThresholdButtonWithoutImageOnlyComesBack) {
  DialogMain& c = Start();
  c.DispatchWidget(c.thresholdButton);
  EXPECT_TRUE(c.thresholdButton->active());
  EXPECT_FALSE(c.pictureCurrent);
}

struct PickCase {
  int button;  // 1 left, 3 right
  int x;       // release position relative to the strip
  uint16_t low, high;
};

TEST_F(LevelControlsTest, HistogramPicksMoveOneEndWithoutCrossing) {
  // maxLevel 4095 over 800 columns: level = trunc(4095 / 800 * x) in single precision.
  const PickCase cases[] = {
      {1, 100, 511, 3000},   // left of the high end: low moves
      {1, 700, 1000, 3000},  // right of the high end: nothing
      {3, 700, 1000, 3583},  // right of the low end: high moves
      {3, 100, 1000, 3000},  // left of the low end: nothing
      {1, 0, 0, 3000},
      {3, 799, 1000, 4089},
      {1, -40, 0, 3000},      // released left of the strip: the lowest level
      {3, 900, 1000, 4095},   // released right of it: the highest
      {2, 100, 1000, 3000},   // middle button: nothing
  };
  DialogMain& c = Start();
  LoadImage(Ramp(64, 48, 0, 4095));
  c.thresholdButton->value(1);
  for (const PickCase& t : cases) {
    SCOPED_TRACE(std::to_string(t.button) + " at " + std::to_string(t.x));
    c.levelWindow = LevelWindow{5, 1000, 3000};
    Fl::e_x = c.histogram->x() + t.x;
    Fl::e_y = c.histogram->y() + 20;
    Fl::e_keysym = FL_Button + t.button;
    c.histogram->handle(FL_RELEASE);
    ASSERT_TRUE(WaitForZoom());
    EXPECT_EQ(c.levelWindow.low, t.low);
    EXPECT_EQ(c.levelWindow.high, t.high);
    EXPECT_EQ(c.levelWindow.stamp, 5u);
    EXPECT_EQ(c.histogram->thresholdlow(), t.low);
    EXPECT_EQ(c.histogram->thresholdhigh(), t.high);
    const LevelWindow window = c.levelWindow;
    EXPECT_EQ(WrongBytes(DisplayedGray(), *c.processor,
                         [&](uint16_t s) { return WindowedGray(s, window, true); }),
              0u);
  }
}

TEST_F(LevelControlsTest, PickWithThresholdOffOnlyMovesTheMarks) {
  DialogMain& c = Start();
  LoadImage(Ramp(64, 48, 0, 4095));
  c.levelWindow = LevelWindow{5, 1000, 3000};
  Fl::e_x = c.histogram->x() + 100;
  Fl::e_keysym = FL_Button + 1;
  c.histogram->handle(FL_RELEASE);
  EXPECT_FALSE(c.zoomBusy) << "no zoom started";
  EXPECT_EQ(c.levelWindow.low, 511);
  EXPECT_EQ(c.histogram->thresholdlow(), 511);
  EXPECT_EQ(WrongBytes(DisplayedGray(), *c.processor,
                       [](uint16_t s) { return FullRangeGray(s, 4095, true); }),
            0u);
}

TEST_F(LevelControlsTest, HeightFieldRereadsTheSamples) {
  struct Case {
    const char* text;
    uint32_t width, height;
  } cases[] = {{"", 64, 48}, {"0", 64, 48}, {"-5", 64, 48}, {"x", 64, 48},
               {"24", 128, 24}, {"96", 32, 96}, {"48", 64, 48}};
  DialogMain& c = Start();
  LoadImage(Ramp(64, 48, 0, 4095));
  for (const Case& t : cases) {
    SCOPED_TRACE(t.text);
    c.rawHeightField->value(t.text);
    c.DispatchWidget(c.rawHeightField);
    EXPECT_TRUE(c.mainGroup->active());
    ASSERT_TRUE(WaitForZoom());
    EXPECT_EQ(c.processor->width, t.width);
    EXPECT_EQ(c.processor->height, t.height);
    EXPECT_EQ(c.viewer->imgw(), static_cast<int>(t.width));
    EXPECT_EQ(c.viewer->imgh(), static_cast<int>(t.height));
  }
}

struct SizeCase {
  const char* name;
  bool widthField;
  const char* typed;
  const char* zoomShown;
  bool rerender;
  const char* fieldAfter;  // the typed field's text once done
};

TEST_F(LevelControlsTest, SizeFieldsSetTheZoom) {
  // A 200 x 100 image at zoom 1.00 before each row.
  const SizeCase cases[] = {
      {"half the width", true, "100", "0.50", true, "100"},
      {"one and a half the height", false, "150", "1.50", true, "150"},
      {"below the smallest zoom", true, "5", "0.10", false, "5"},
      {"zero", true, "0", "0.10", false, "0"},
      {"far too wide", true, "20000", "5.00", false, "20000"},
      {"just below the top", true, "1019", "5.00", false, "1019"},
      {"exactly the top", false, "510", "5.00", false, "510"},
      {"past the int range", true, "4294967396", "5.00", false, "4294967396"},
      {"empty width", true, "", "1.00", false, "200"},
      {"empty height", false, "", "1.00", false, "100"},
  };
  DialogMain& c = Start();
  LoadImage(Ramp(200, 100, 0, 4095));
  for (const SizeCase& t : cases) {
    SCOPED_TRACE(t.name);
    ResetZoom();
    Fl_Int_Input* field = t.widthField ? c.widthField : c.heightField;
    field->value(t.typed);
    c.DispatchWidget(field);
    EXPECT_EQ(c.zoomBusy, t.rerender);
    ASSERT_TRUE(WaitForZoom());
    EXPECT_EQ(ZoomText(), t.zoomShown);
    EXPECT_STREQ(field->value(), t.fieldAfter);
    const float z = t.rerender ? static_cast<float>(c.zoomField->value()) : 1.0f;
    EXPECT_EQ(c.viewer->imgw(), static_cast<int>(200.0f * z));
  }
}

TEST_F(LevelControlsTest, FitButtons) {
  DialogMain& c = Start();
  c.DispatchWidget(c.fitWidthButton);  // no image: ignored
  c.DispatchWidget(c.oneToOneButton);
  EXPECT_FALSE(c.zoomBusy);
  EXPECT_STREQ(c.widthField->value(), "0");

  LoadImage(Ramp(1600, 50, 0, 4095));
  c.DispatchWidget(c.fitWidthButton);
  EXPECT_EQ(ZoomText(), "0.50");
  EXPECT_EQ(c.viewer->imgw(), 800);
  EXPECT_STREQ(c.widthField->value(), "800");
  EXPECT_STREQ(c.heightField->value(), "25");

  c.DispatchWidget(c.oneToOneButton);
  EXPECT_TRUE(c.zoomBusy);
  ASSERT_TRUE(WaitForZoom());
  EXPECT_EQ(ZoomText(), "1.00");
  EXPECT_EQ(c.viewer->imgw(), 1600);
  // Already at 1:1, the button still re-renders.
  c.DispatchWidget(c.oneToOneButton);
  EXPECT_TRUE(c.zoomBusy);
  ASSERT_TRUE(WaitForZoom());
  // A column two samples wide would fit at 400: it gets the largest zoom and stays visible.
  LoadImage(Ramp(2, 300, 0, 4095));
  c.DispatchWidget(c.fitWidthButton);
  EXPECT_EQ(ZoomText(), "5.00");
  EXPECT_EQ(c.viewer->imgw(), 10);
  EXPECT_EQ(c.viewer->imgh(), 1500);
  // A row far wider than the view would fit below the smallest zoom.
  LoadImage(Ramp(20000, 2, 0, 4095));
  c.DispatchWidget(c.fitWidthButton);
  EXPECT_EQ(ZoomText(), "0.10");
  EXPECT_EQ(c.viewer->imgw(), 2000);
}

}  // namespace
