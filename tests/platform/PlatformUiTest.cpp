// The parts of the toolkit half that need no display: the chooser filter translation and the
// guard on the open menus' keys.
#include <FL/Fl.H>
#include <FL/Fl_Menu_Window.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include "PlatformUi.h"

namespace {

TEST(ChooserFilter, PatternListsBecomeAlternatives) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"RAW Image\t*.raw;*.img\nDICOM\t*.dcm", "RAW Image\t{*.raw,*.img}\nDICOM\t*.dcm"},
      {"PNG Image\t*.png", "PNG Image\t*.png"},
      {"RAW Image\t*.raw\nIMG Image\t*.img", "RAW Image\t*.raw\nIMG Image\t*.img"},
      {"*.a;*.b", "{*.a,*.b}"},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TranslateFilter(c.in), c.out) << (c.in ? c.in : "(null)");
}

// What the dispatch installed before the guard saw of each event.
int handedOn = 0;
int keyHandedOn = 0;

TEST(MenuKeyGuard, BackStepsReachAnOpenMenuAsUpAndEverythingElseUnchanged) {
  Fl::event_dispatch([](int, Fl_Window*) {
    ++handedOn;
    keyHandedOn = Fl::event_key();
    return 1;
  });
  GuardMenuKeys();
  GuardMenuKeys();  // a second call must not put the guard in front of itself
  Fl_Menu_Window menu(10, 10);
  Fl_Window plain(10, 10);
  plain.end();
  menu.end();
  const struct {
    const char* name;
    Fl_Window* grab;  // the window holding the grab; a menu window means an open pulldown
    int key;
    int state;
    int handedKey;
  } cases[] = {
      {"BackSpace in a menu", &menu, FL_BackSpace, 0, FL_Up},
      {"Shift+Tab in a menu", &menu, FL_Tab, FL_SHIFT, FL_Up},
      {"ISO_Left_Tab in a menu", &menu, 0xFE20, FL_SHIFT, FL_Up},
      {"Tab in a menu", &menu, FL_Tab, 0, FL_Tab},
      {"Down in a menu", &menu, FL_Down, 0, FL_Down},
      {"BackSpace, no menu", nullptr, FL_BackSpace, 0, FL_BackSpace},
      {"BackSpace, another window grabs", &plain, FL_BackSpace, 0, FL_BackSpace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handedOn = 0;
    Fl::grab_ = c.grab;  // as Fl::grab sets it, without a display
    Fl::e_keysym = c.key;
    Fl::e_state = c.state;
    EXPECT_EQ(Fl::handle(FL_KEYBOARD, nullptr), 1);
    EXPECT_EQ(handedOn, 1);
    EXPECT_EQ(keyHandedOn, c.handedKey);
    EXPECT_EQ(Fl::event_key(), c.key);  // afterwards the key reads as pressed
  }
  handedOn = 0;
  Fl::grab_ = &menu;
  Fl::e_keysym = FL_BackSpace;
  EXPECT_EQ(Fl::handle(FL_RELEASE, nullptr), 1);  // only keys are changed
  EXPECT_EQ(keyHandedOn, FL_BackSpace);
  Fl::grab_ = nullptr;
  Fl::e_state = 0;
}

}  // namespace
