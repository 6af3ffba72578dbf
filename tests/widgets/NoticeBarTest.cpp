// The notice bar: hidden until a notice, its height kept and its bottom edge followed when
// the window is resized, the button running the bar's callback, the close box and the time
// hiding it.
#include "Fl_NoticeBar.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

struct BarWindow {
  BarWindow() {
    window = std::make_unique<Fl_Double_Window>(400, 300);
    area = new Fl_Group(0, 0, 400, 200);
    new Fl_Box(0, 0, 400, 200);
    bar = new Fl_NoticeBar(0, 200 - 26, 400, 26, "Act");
    area->end();
    window->resizable(area);
    window->end();
  }
  std::unique_ptr<Fl_Double_Window> window;
  Fl_Group* area;
  Fl_NoticeBar* bar;
};

TEST(NoticeBar, KeepsItsHeightAtTheBottomOfItsArea) {
  BarWindow w;
  EXPECT_FALSE(w.bar->visible());
  w.window->size(600, 500);  // the area grows to 600 x 400
  EXPECT_EQ(w.bar->x(), 0);
  EXPECT_EQ(w.bar->w(), 600);
  EXPECT_EQ(w.bar->h(), 26);
  EXPECT_EQ(w.bar->y() + w.bar->h(), w.area->y() + w.area->h());
  w.window->size(400, 150);
  EXPECT_EQ(w.bar->h(), 26);
  EXPECT_EQ(w.bar->y() + w.bar->h(), w.area->y() + w.area->h());
}

TEST(NoticeBar, ButtonRunsTheCallbackAndTheCloseBoxOrTheTimeHidesIt) {
  BarWindow w;
  int calls = 0;
  w.bar->callback([](Fl_Widget*, void* count) { ++*static_cast<int*>(count); }, &calls);
  w.window->show();
  w.bar->notice("Looks like a notice", 60.0);
  EXPECT_TRUE(w.bar->visible());
  EXPECT_STREQ(w.bar->text(), "Looks like a notice");
  w.bar->button()->do_callback();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(w.bar->visible());  // the callback decides what follows
  // The close box is the bar's last child.
  static_cast<Fl_Button*>(w.bar->child(w.bar->children() - 1))->do_callback();
  EXPECT_FALSE(w.bar->visible());
  EXPECT_EQ(calls, 1);

  w.bar->notice("Soon gone", 0.05);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (w.bar->visible() && std::chrono::steady_clock::now() < end) Fl::wait(0.01);
  EXPECT_FALSE(w.bar->visible());
}

}  // namespace
