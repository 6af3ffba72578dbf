// The controller's answers to the viewer: the level readout and its colours, the popup that
// follows the pointer, the measuring caption, the clipboard notice, the digit keys and the
// throttled wheel.
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Fl_ImageViewer.h"
#include "RawImageFixture.h"

namespace {

constexpr int kSide = 100;

// Adds to the RAW fixture a picture whose level at any pixel follows from its coordinates, and a
// clock that moves only when a test moves it.
class NotificationsTest : public RawImageFixture {
protected:
  void TearDown() override {
    // The hook set by FreezeTime() holds a pointer to this fixture, so it has to go before the
    // object does.
    SetTickCountHook(nullptr);
    RawImageFixture::TearDown();
  }

  // 100 x 100 samples counting up by pixel index modulo 4096: (95, 40) holds the maximum
  // 4095 and (96, 40) holds 0.
  void LoadCounting() {
    RawImage image{kSide, kSide, std::vector<uint16_t>(kSide * kSide)};
    for (size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = i % 4096;
    LoadImage(image);
  }

  // Controllable time for the wheel; every test starts far past any earlier wheel turn.
  void FreezeTime() {
    // Static because the test framework builds a new fixture object for each test: the first call
    // starts the clock at 1000000, the next at 2000000.
    static uint32_t base = 0;
    base += 1000000;
    now = base;
    SetTickCountHook([this] { return now; });
  }

  // Turns the wheel at the current time and waits for any zoom it started.
  void Wheel(int dy) {
    controller->OnMouseWheel(0, dy);
    // A failed assertion here leaves only this helper; the test is marked failed but its next
    // lines still run.
    ASSERT_TRUE(WaitForZoom());
  }

  uint32_t now = 0;
};

TEST_F(NotificationsTest, ReadoutShowsTheNeighbourhoodWithLevelColours) {
  // The level is the stored one: (99, 50) is index 50 * 100 + 99 = 5099, less 4096 gives 1003 =
  // 0x3EB. Inverting leaves the line unchanged, so the last two cases expect the same text.
  struct Case {
    int x, y;
    bool invert;
    const char* info;
  } cases[] = {
      {0, 0, false, "Coordination X:Y =    0:   0 / 16bits level value = 0(0x0)"},
      {99, 50, false, "Coordination X:Y =   99:  50 / 16bits level value = 1003(0x3EB)"},
      {95, 40, false, "Coordination X:Y =   95:  40 / 16bits level value = 4095(0xFFF)"},
      {95, 40, true, "Coordination X:Y =   95:  40 / 16bits level value = 4095(0xFFF)"},
  };
  DialogMain& c = Start();
  LoadCounting();
  ASSERT_EQ(c.processor->maxLevel, 4095);
  // With 256 instead of 255 on top, the maximum alone passes the byte range: 4095 * scale is 256,
  // while 4094 * scale is about 255.94 and truncates to 255.
  const float scale = static_cast<float>(256.0 / 4095);
  for (const Case& t : cases) {
    SCOPED_TRACE(t.info);
    c.invert = t.invert;
    c.OnRightClick(t.x, t.y);
    EXPECT_TRUE(c.levelPopup->visible());
    EXPECT_STREQ(c.popupInfoBox->label(), t.info);
    for (int r = 0; r < kReadoutRows; ++r) {
      for (int col = 0; col < kReadoutColumns; ++col) {
        const Fl_Box* cell = c.levelCells[r * kReadoutColumns + col];
        const int x = t.x - kReadoutCentreColumn + col, y = t.y - kReadoutCentreRow + r;
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_EQ(cell->label(), c.cellTexts[r * kReadoutColumns + col]);
        EXPECT_STREQ(cell->tooltip(), cell->label());
        // x needs its own check: at x = 100 the index y * 100 + x would still hit a sample, the
        // first one of the next row. The cases at (0, 0) and (99, 50) reach over the edges.
        if (x < 0 || x >= kSide || y < 0 || y >= kSide) {
          EXPECT_STREQ(cell->label(), "-");
          EXPECT_EQ(cell->color(), FL_BLACK);
          EXPECT_EQ(cell->labelcolor(), FL_WHITE);
          continue;
        }
        const int sample = (y * kSide + x) % 4096;
        char text[8];
        std::snprintf(text, sizeof text, "%5d", sample);
        EXPECT_STREQ(cell->label(), text);
        // Inverting changes the colour only. Level 0 is then coloured as 4095 while its text still
        // reads 0.
        const int v = t.invert ? 4095 - sample : sample;
        const unsigned g = static_cast<unsigned>(static_cast<float>(v) * scale);
        // The colour functions take bytes, so 256 would wrap to 0 and turn the brightest pixel
        // black. FLTK packs colours as 0xRRGGBBII, which makes the expected pair red text on
        // white.
        if (g > 255) {
          EXPECT_EQ(cell->color(), 0xFFFFFF00u);
          EXPECT_EQ(cell->labelcolor(), 0xFF000000u);
        } else {
          EXPECT_EQ(cell->color(), fl_rgb_color(g, g, g));
          EXPECT_EQ(cell->labelcolor(), fl_rgb_color(255, 255 - g, 255 - g));
        }
      }
    }
    // Hidden again so that visible() in the next case proves that its own click opened the popup.
    c.levelPopup->hide();
  }
  // The cases the colour rule exists for: the maximum level and 0, and their swap.
  c.invert = false;
  c.OnRightClick(95, 40);
  EXPECT_EQ(c.levelCells[kReadoutCentre]->color(), 0xFFFFFF00u);
  EXPECT_EQ(c.levelCells[kReadoutCentre]->labelcolor(), 0xFF000000u);
  // The cell to the right is pixel (96, 40) with level 0. fl_rgb_color gives FL_BLACK for three
  // zeros, and the text colour 255, 255 - 0, 255 - 0 is white.
  EXPECT_EQ(c.levelCells[kReadoutCentre + 1]->color(), FL_BLACK);
  EXPECT_EQ(c.levelCells[kReadoutCentre + 1]->labelcolor(), 0xFFFFFF00u);
  c.invert = true;
  c.OnRightClick(95, 40);
  EXPECT_EQ(c.levelCells[kReadoutCentre]->color(), FL_BLACK);
  EXPECT_EQ(c.levelCells[kReadoutCentre + 1]->color(), 0xFFFFFF00u);
  EXPECT_EQ(c.levelCells[kReadoutCentre + 1]->labelcolor(), 0xFF000000u);
  c.levelPopup->hide();
}

TEST_F(NotificationsTest, PopupNeedsAnImageAndFollowsThePointerWhileHidden) {
  DialogMain& c = Start();
  // With no image loaded the click neither opens the popup nor changes its text.
  c.OnRightClick(5, 5);
  EXPECT_FALSE(c.levelPopup->visible());
  EXPECT_STREQ(c.popupInfoBox->label(), "no info");

  c.OnMouseMove(30, 40);
  // The popup sits 10 pixels right of and below the pointer: 30 + 10 and 40 + 10 from the window's
  // corner.
  EXPECT_EQ(c.levelPopup->x(), c.mainWindow->x_root() + 40);
  EXPECT_EQ(c.levelPopup->y(), c.mainWindow->y_root() + 50);
  EXPECT_EQ(c.levelPopup->w(), 500);
  LoadCounting();
  c.OnRightClick(5, 5);
  ASSERT_TRUE(c.levelPopup->visible());
  // The place at opening is the reference: once shown, the popup must stay put however the pointer
  // moves.
  const int x = c.levelPopup->x(), y = c.levelPopup->y();
  c.OnMouseMove(300, 200);
  EXPECT_EQ(c.levelPopup->x(), x);
  EXPECT_EQ(c.levelPopup->y(), y);
  c.levelPopup->hide();
}

TEST_F(NotificationsTest, MeasurementCaptionInSourcePixelsAndDegrees) {
  // Angles run clockwise from straight up, with y growing downwards. Distances are divided by the
  // zoom: 50 at zoom 2.0 gives 25, and 3, 4 at zoom 0.5 become 6, 8 and so 10. The angle comes
  // from the undivided offsets: 7, 9 gives 142, where the truncated 3, 4 would give 143.
  struct Case {
    int x1, y1, x2, y2;
    double zoom;
    const char* caption;
  } cases[] = {
      {100, 100, 100, 50, 2.0, "distance = 25 pixels , angle = 0\n"},
      {100, 100, 150, 100, 1.0, "distance = 50 pixels , angle = 90\n"},
      {100, 100, 100, 150, 1.0, "distance = 50 pixels , angle = 180\n"},
      {100, 100, 50, 100, 1.0, "distance = 50 pixels , angle = 270\n"},
      {0, 0, 3, 4, 0.5, "distance = 10 pixels , angle = 143\n"},
      // Each axis is truncated to source pixels before the distance: 7/2 and 9/2 give 3, 4.
      {10, 10, 17, 19, 2.0, "distance = 5 pixels , angle = 142\n"},
      // Just above the left-pointing axis: 180 / 3.14 makes it -180, not -179.
      {1000, 100, 0, 99, 1.0, "distance = 1000 pixels , angle = 270\n"},
  };
  DialogMain& c = Start();
  LoadImage(Ramp(40, 30, 0, 900));
  for (const Case& t : cases) {
    SCOPED_TRACE(t.caption);
    TypeZoom(t.zoom);
    ASSERT_TRUE(WaitForZoom());
    ASSERT_FLOAT_EQ(c.viewer->scale(), static_cast<float>(t.zoom));
    // Cleared so that damage() shows only what the next call adds. The last argument of OnMeasure
    // decides: with false the caption is stored without a redraw, with true the viewer is marked
    // for drawing.
    c.viewer->clear_damage();
    c.OnMeasure(t.x1, t.y1, t.x2, t.y2, false);
    EXPECT_STREQ(c.viewer->measuretext(), t.caption);
    EXPECT_EQ(c.viewer->damage(), 0);
    c.OnMeasure(t.x1, t.y1, t.x2, t.y2, true);
    EXPECT_NE(c.viewer->damage(), 0);
  }
}

TEST_F(NotificationsTest, ClipboardCopyIsAnnouncedForOneSecond) {
  DialogMain& c = Start();
  LoadImage(Ramp(40, 30, 0, 900));
  c.mainWindow->show();
  // FLTK widgets read the key and the modifiers from these static fields, so they must be set
  // before handle() is called.
  Fl::e_keysym = 'c';
  Fl::e_state = FL_CTRL;
  EXPECT_EQ(c.viewer->handle(FL_KEYDOWN), 1);
  // The field is shared by the whole process; left set, Ctrl would seem held in later events.
  Fl::e_state = 0;
  const std::vector<RecordedBox> seen = Boxes();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text,
            "Current view port copied to clipboard.\n(This message will disappear in 1 second)");
  EXPECT_EQ(seen[0].caption, "Clipboard copied");
  EXPECT_EQ(seen[0].icon, MessageIcon::Information);
  EXPECT_EQ(seen[0].milliseconds, 1000u);
}

TEST_F(NotificationsTest, AWholeCopyTooLargeForTheClipboardIsRefusedWithAMessage) {
  DialogMain& c = Start();
  // At zoom 5.0 this becomes 7000 * 5 = 35000 by 4 * 5 = 20 pixels, the size the message has to
  // name.
  LoadImage(Ramp(7000, 4, 0, 900));
  c.mainWindow->show();
  c.zoomField->value(5.0);
  c.DispatchWidget(c.zoomField);
  ASSERT_TRUE(WaitForZoom());
  ASSERT_EQ(c.viewer->imgw(), 35000);
  Fl::e_keysym = 'c';
  Fl::e_state = FL_CTRL | FL_SHIFT;
  EXPECT_EQ(c.viewer->handle(FL_KEYDOWN), 1);
  Fl::e_state = 0;
  const std::vector<RecordedBox> seen = Boxes();
  ASSERT_EQ(seen.size(), 1u);
  // rfind with position 0 is a starts-with test, so whatever follows these two lines is left open.
  EXPECT_EQ(seen[0].text.rfind("Nothing copied to the clipboard:\n"
                               "the picture of 35000 x 20 pixels is too large.\n", 0),
            0u)
      << seen[0].text;
  EXPECT_EQ(seen[0].caption, "Clipboard copy failure");
}

TEST_F(NotificationsTest, DigitKeysPickZoomPresets) {
  // Indexed by the digit itself, hence 5.0 for key 0 comes first.
  const double presets[10] = {5.0, 0.1, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 3.0};
  DialogMain& c = Start();
  LoadImage(Ramp(40, 30, 0, 900));
  for (int digit = 0; digit <= 9; ++digit) {
    SCOPED_TRACE(digit);
    // Each key starts from 1.00, so the result can't depend on the preset before it.
    ResetZoom();
    c.OnKeyPressed('0' + digit, 0, 0, 0);
    // At 1.00 already, key 4 changes nothing and starts no re-render.
    EXPECT_EQ(c.zoomBusy, digit != 4);
    ASSERT_TRUE(WaitForZoom());
    EXPECT_DOUBLE_EQ(c.zoomField->value(), presets[digit]);
    EXPECT_FLOAT_EQ(c.viewer->scale(), static_cast<float>(presets[digit]));
    EXPECT_EQ(c.viewer->imgw(), static_cast<int>(std::floor(40 * presets[digit] + 0.5)));
  }
  // The comparison is in single precision: a value that differs in double only is equal.
  c.zoomField->value(0.75 + 1e-9);
  c.OnKeyPressed('3', 0, 0, 0);
  EXPECT_FALSE(c.zoomBusy);
  EXPECT_DOUBLE_EQ(c.zoomField->value(), 0.75 + 1e-9);
  // '/' and ':' are the characters just before '0' and just after '9', the edges of the accepted
  // range.
  for (const int key : {'a', '+', ' ', '/', ':'}) {
    c.OnKeyPressed(key, 0, 0, 0);
    EXPECT_FALSE(c.zoomBusy);
  }
  EXPECT_DOUBLE_EQ(c.zoomField->value(), 0.75 + 1e-9);
  // '0' + 256 is 304, whose low 8 bits are 48, again '0', so the preset 5.0 applies.
  c.OnKeyPressed('0' + 256, 0, 0, 0);  // only the low 8 bits count
  ASSERT_TRUE(WaitForZoom());
  EXPECT_DOUBLE_EQ(c.zoomField->value(), 5.0);
}

TEST_F(NotificationsTest, WheelStepsAtMostTwicePerSecondWithinTheRange) {
  DialogMain& c = Start();
  LoadImage(Ramp(40, 30, 0, 900));
  FreezeTime();
  // Five turns within a second: the first and the one 600 ms later are taken.
  for (int turn = 0; turn < 5; ++turn, now += 200) Wheel(-1);
  EXPECT_NEAR(c.zoomField->value(), 1.2, 1e-6);
  EXPECT_FLOAT_EQ(c.viewer->scale(), 1.2f);

  // The loop left the clock at 1000 ms, 400 after the turn taken at 600; with these 500 the next
  // turn comes 900 ms after it.
  now += 500;
  Wheel(1);
  EXPECT_NEAR(c.zoomField->value(), 1.1, 1e-6);
  // A turn without direction still counts as the last turn.
  now += 500;
  Wheel(0);
  // 999 ms after the last step but only 499 after the turn without direction, so this turn is
  // dropped. A gap of exactly 500 is enough.
  now += 499;
  Wheel(1);
  EXPECT_NEAR(c.zoomField->value(), 1.1, 1e-6);

  // The ends: 0.1 and 5.0 are kept.
  struct End {
    double start;
    int dy;
    double after;
  } ends[] = {{0.2, 1, 0.1}, {0.1, 1, 0.1}, {4.9, -1, 5.0}, {5.0, -1, 5.0}};
  for (const End& e : ends) {
    SCOPED_TRACE(e.start);
    TypeZoom(e.start);
    ASSERT_TRUE(WaitForZoom());
    now += 500;
    Wheel(e.dy);
    EXPECT_NEAR(c.zoomField->value(), e.after, 1e-6);
  }
}

TEST_F(NotificationsTest, WheelIsIgnoredDuringBackgroundWork) {
  DialogMain& c = Start();
  LoadImage(Ramp(40, 30, 0, 900));
  FreezeTime();
  // Each round sets one of three blocking states alone: inactive controls, the shown overlay, a
  // busy zoom.
  for (int blocked = 0; blocked < 3; ++blocked) {
    SCOPED_TRACE(blocked);
    if (blocked == 0) c.mainGroup->deactivate();
    if (blocked == 1) c.overlayGroup->show();
    if (blocked == 2) c.zoomBusy = true;
    // Called directly because Wheel() waits for ZoomDone(), which can't become true while the
    // controls are inactive or the zoom is marked busy.
    c.OnMouseWheel(0, -1);
    EXPECT_DOUBLE_EQ(c.zoomField->value(), 1.0);
    // Undoes all three states, whichever was set, so the next round starts clean.
    c.mainGroup->activate();
    c.overlayGroup->hide();
    c.zoomBusy = false;
  }
  // The ignored turns did not count: a turn at the same moment is taken.
  Wheel(-1);
  EXPECT_NEAR(c.zoomField->value(), 1.1, 1e-6);
}

}  // namespace
