/*
 * Checks a translucent overlay widget in three ways: by reading its RGBA fill buffer, by comparing
 * drawn pixels, and by sending it events. Pixel checks turn FLTK colours into channels with Rgb,
 * work out the expected mix with Blend, and sample points that a centred label leaves free. Most
 * captures go through an off-screen surface, while one test reads a real window back. The static
 * rebuilding flag is shared by every box, so the test that sets it must clear it again.
 */
#include "Fl_TransBox.h"
#include "WidgetCapture.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// What an alpha-128 fill of `fill` over `under` should look like, per channel.
int Blend(int fill, int under) { return (fill * 128 + under * 127 + 127) / 255; }

// The tolerance of 2 per channel absorbs rounding differences in the drawing path. Black over
// white, for example, is expected at (0 * 128 + 255 * 127 + 127) / 255 = 127, so 125 to 129
// passes.
void ExpectBlended(const CapturedImage::Pixel& got, const CapturedImage::Pixel& fill,
                   const CapturedImage::Pixel& under, const char* where) {
  EXPECT_NEAR(got.r, Blend(fill.r, under.r), 2) << where;
  EXPECT_NEAR(got.g, Blend(fill.g, under.g), 2) << where;
  EXPECT_NEAR(got.b, Blend(fill.b, under.b), 2) << where;
}

// Handles both kinds of Fl_Color: a value with any of its upper 24 bits set carries RGB directly,
// and a smaller one such as FL_WHITE is looked up in the colour map. 0xff0000ff therefore gives
// (255, 0, 0).
CapturedImage::Pixel Rgb(Fl_Color c) {
  uchar r, g, b;
  Fl::get_color(c, r, g, b);
  return {r, g, b};
}

// Checks the four corners and a point beside the label.
void ExpectCovered(const CapturedImage& img, const CapturedImage::Pixel& fill, const CapturedImage::Pixel& under) {
  ExpectBlended(img.at(0, 0), fill, under, "top left");
  ExpectBlended(img.at(img.w - 1, 0), fill, under, "top right");
  ExpectBlended(img.at(0, img.h - 1), fill, under, "bottom left");
  ExpectBlended(img.at(img.w - 1, img.h - 1), fill, under, "bottom right");
  ExpectBlended(img.at(img.w / 8, img.h / 2), fill, under, "beside the label");
}

TEST(TransBox, FillBufferHoldsTheColourAtHalfOpacity) {
  Fl_TransBox box(0, 0, 800, 515, "...WAIT WHILE CALCULATING...");
  struct Row {
    Fl_Color set;
    uint8_t r, g, b;
    Fl_Color reads;
  } rows[] = {
      {0x00000000, 0, 0, 0, 0x00000000},      // as built
      {0xff000000, 255, 0, 0, 0xff000000},
      {0xff0000ff, 255, 0, 0, 0xff000000},    // the low byte is not a colour component
      {0x12345678, 0x12, 0x34, 0x56, 0x12345600},
  };
  for (const Row& row : rows) {
    box.fillcolor(row.set);
    EXPECT_EQ(box.fillcolor(), row.reads);
    const std::vector<uint8_t>& px = box.fillpixels();
    ASSERT_EQ(px.size(), (size_t)800 * 515 * 4);
    // Mismatches are counted and checked once, since an expectation per pixel could report 412000
    // failures for one bad fill.
    size_t wrong = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
      wrong += px[i] != row.r || px[i + 1] != row.g || px[i + 2] != row.b || px[i + 3] != 128;
    }
    EXPECT_EQ(wrong, 0u) << std::hex << row.set;
  }
}

TEST(TransBox, DarkensWhatLiesBeneathToAboutHalf) {
  Fl_TransBox box(0, 0, 160, 90, "WAIT");
  box.labelcolor(0x00ff0000);
  struct Row {
    Fl_Color under, fill;
  } rows[] = {
      {FL_WHITE, 0},
      {0xc8642800, 0},
      {0x3c3c3c00, 0},
      {FL_WHITE, 0xff000000},
      {0xc8642800, 0xff0000ff},
  };
  for (const Row& row : rows) {
    box.fillcolor(row.fill);
    const CapturedImage img = CaptureWidget(box, row.under);
    SCOPED_TRACE(testing::Message() << std::hex << row.under << " under " << row.fill);
    ExpectCovered(img, Rgb(row.fill), Rgb(row.under));

    // The label sits in the middle, on top of the fill.
    int labelPixels = 0;
    // The label is pure green, and none of the blended backgrounds in the table has green above
    // red, so only label pixels can pass the 60-level margin.
    for (int x = 0; x < img.w; ++x) {
      const CapturedImage::Pixel p = img.at(x, img.h / 2);
      labelPixels += p.g > p.r + 60 && p.g > p.b + 60;
    }
    EXPECT_GT(labelPixels, 4);
  }
}

// Screen drawing through a real double-buffered window, as the shell shows the overlay.
TEST(TransBox, DarkensTheWindowOnScreen) {
  // Widgets built before end() become children of the window and are drawn in order of creation,
  // so the overlay must come after the box it darkens.
  Fl_Double_Window window(200, 120);
  Fl_Box under(0, 0, 200, 120);
  under.box(FL_FLAT_BOX);
  under.color(0xc8642800);
  Fl_TransBox box(0, 0, 200, 120);
  window.end();
  window.show();
  window.wait_for_expose();
  Fl::flush();  // the exposed window is drawn
  window.make_current();
  uchar* shot = fl_read_image(nullptr, 0, 0, 200, 120);
  ASSERT_NE(shot, nullptr);
  // Alpha 0 in the read call means three bytes per pixel, 72000 here; they are copied before the
  // buffer is released.
  CapturedImage img{200, 120, std::vector<uint8_t>(shot, shot + 200 * 120 * 3)};
  delete[] shot;
  window.hide();
  ExpectCovered(img, Rgb(FL_BLACK), Rgb(0xc8642800));
}

TEST(TransBox, ResizeRebuildsTheFillUnlessARebuildIsUnderWay) {
  Fl_TransBox box(0, 0, 80, 60);
  box.fillcolor(0xff000000);
  box.resize(0, 0, 300, 200);
  ASSERT_EQ(box.fillpixels().size(), (size_t)300 * 200 * 4);
  // Looks at the last pixel, whose red byte is at 239996 and alpha at 239999, to show that the
  // fill reaches the end of the enlarged buffer.
  EXPECT_EQ(box.fillpixels()[(300 * 200 - 1) * 4], 255);
  EXPECT_EQ(box.fillpixels()[(300 * 200 - 1) * 4 + 3], 128);
  ExpectCovered(CaptureWidget(box, FL_WHITE), Rgb(0xff000000), Rgb(FL_WHITE));

  Fl_TransBox::rebuilding = true;
  box.resize(0, 0, 120, 40);
  const CapturedImage bare = CaptureWidget(box, FL_WHITE);  // the fill is left out meanwhile
  Fl_TransBox::rebuilding = false;
  EXPECT_EQ(box.w(), 120);
  // The box has its new size, but the buffer still holds the 300 x 200 fill.
  EXPECT_EQ(box.fillpixels().size(), (size_t)300 * 200 * 4);
  EXPECT_EQ(bare.at(0, 0), Rgb(FL_WHITE));
  EXPECT_EQ(bare.at(119, 39), Rgb(FL_WHITE));
}

TEST(TransBox, FillNeverOutgrowsTheLargestWindow) {
  // Sides no window can have are clamped before anything is allocated.
  Fl_TransBox box(0, 0, 80, 60);
  struct Row {
    int w, h, fillW, fillH;
  } rows[] = {{2147483647, 3, 32767, 3}, {5, 100000, 5, 32767}, {-4, 10, 0, 10}, {30, 20, 30, 20}};
  // The 30 x 20 row must stay last, because it leaves the box at a size that can be captured
  // below.
  for (const Row& r : rows) {
    box.resize(0, 0, r.w, r.h);
    EXPECT_EQ(box.fillpixels().size(), (size_t)r.fillW * r.fillH * 4) << r.w << " x " << r.h;
  }
  ExpectCovered(CaptureWidget(box, FL_WHITE), Rgb(FL_BLACK), Rgb(FL_WHITE));
}

TEST(TransBox, TakesMouseButtonsOnly) {
  Fl_TransBox box(0, 0, 100, 100);
  struct Row {
    int event, used;
  } rows[] = {{FL_PUSH, 1},  {FL_DRAG, 1},     {FL_RELEASE, 1}, {FL_KEYDOWN, 0}, {FL_KEYUP, 0},
              {FL_SHORTCUT, 0}, {FL_MOUSEWHEEL, 0}, {FL_MOVE, 0},  {FL_ENTER, 0},   {FL_FOCUS, 0}};
  for (const Row& r : rows) EXPECT_EQ(box.handle(r.event), r.used) << "event " << r.event;
}

TEST(TransBox, ShownOverlayKeepsClicksFromTheControlsBeneath) {
  Fl_Double_Window window(200, 100);
  Fl_Button button(10, 10, 80, 30, "Load");
  int clicks = 0;
  button.callback([](Fl_Widget*, void* n) { ++*static_cast<int*>(n); }, &clicks);
  Fl_Group overlay(0, 0, 200, 100);
  Fl_TransBox box(0, 0, 200, 100);
  overlay.end();
  window.end();
  window.show();
  // The point (40, 20) lies inside both the button and the overlay. A button's callback runs on
  // release by default, so both events are needed.
  auto click = [&window] {
    Fl::e_x = 40;
    Fl::e_y = 20;
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::handle(FL_PUSH, &window);
    Fl::handle(FL_RELEASE, &window);
  };
  overlay.hide();
  click();
  EXPECT_EQ(clicks, 1);  // without the overlay the button works
  overlay.show();
  click();
  EXPECT_EQ(clicks, 1);
  window.hide();
}

}  // namespace
