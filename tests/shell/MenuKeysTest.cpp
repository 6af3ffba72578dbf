// Keys pressed while a pulldown of the main window is open: the keys that step back through
// the list move its highlight while the pointer is on the list and do nothing once the
// pointer has left it, and the list stays open and answers the keys that follow.
#include "ShellFixture.h"

#include <FL/Fl_Choice.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Menu_Window.H>

#include <functional>

namespace {

struct Key {
  const char* name;
  int keysym;
  int state;
  const char* text;
};
// Shift+Tab as the toolkit may report it: Tab with Shift held, or X11's own keysym.
constexpr Key kBackKeys[] = {{"BackSpace", FL_BackSpace, 0, "\b"},
                             {"Shift+Tab", FL_Tab, FL_SHIFT, "\t"},
                             {"ISO_Left_Tab", 0xFE20, FL_SHIFT, "\t"}};
constexpr Key kEnter = {"Return", FL_Enter, 0, "\r"};

class MenuKeysTest : public ShellFixture {
protected:
  // The open pulldown: the menu window that holds the grab, or null.
  static Fl_Menu_Window* OpenMenu() {
    auto* menu = dynamic_cast<Fl_Menu_Window*>(Fl::grab());
    return menu != nullptr && menu->shown() ? menu : nullptr;
  }

  static void Press(const Key& key, Fl_Window* window) {
    Fl::e_keysym = key.keysym;
    Fl::e_state = key.state;
    Fl::e_text = const_cast<char*>(key.text);
    Fl::e_length = 1;
    Fl::handle(FL_KEYBOARD, window);
    Fl::e_state = 0;
  }

  // A pointer event at a point of the screen, as the server reports it while the menu
  // holds the grab.
  static void Pointer(int event, int xRoot, int yRoot, Fl_Window* window) {
    Fl::e_x_root = xRoot;
    Fl::e_y_root = yRoot;
    Fl::e_x = xRoot - window->x();
    Fl::e_y = yRoot - window->y();
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::e_state = event == FL_PUSH ? FL_BUTTON1 : 0;
    Fl::e_is_click = 1;
    Fl::e_clicks = 0;
    Fl::handle(event, window);
  }

  // Clicks `control` at its centre; the toolkit's pulldown then runs its own event loop, in
  // which `inMenu` is called once with the open menu window. Returns whether it was called.
  bool ClickAndPlay(Fl_Widget* control, std::function<void(Fl_Menu_Window*)> inMenu) {
    struct Script {
      std::function<void(Fl_Menu_Window*)> steps;
      bool played = false;
      static void Tick(void* data) {
        auto* script = static_cast<Script*>(data);
        Fl_Menu_Window* menu = OpenMenu();
        if (menu == nullptr) {
          Fl::repeat_timeout(0.01, Tick, data);
          return;
        }
        script->played = true;
        script->steps(menu);
      }
    } script{std::move(inMenu)};
    Fl_Window* window = controller->mainWindow;
    const int x = window->x() + control->x() + control->w() / 2;
    const int y = window->y() + control->y() + control->h() / 2;
    Fl::add_timeout(0.0, Script::Tick, &script);
    Pointer(FL_PUSH, x, y, window);  // returns once the menu has closed
    Fl::remove_timeout(Script::Tick, &script);
    return script.played;
  }
};

TEST_F(MenuKeysTest, BackKeysInTheResizeMethodList) {
  DialogMain& dialog = Start();
  WaitForWindow();
  Fl_Choice* choice = dialog.resizeChoice;
  Fl_Window* window = dialog.mainWindow;
  for (const Key& key : kBackKeys) {
    // On the list the key steps up from the entry under the pointer; off it nothing is
    // highlighted, the key does nothing, and Return closes the list with no entry picked.
    for (const bool onList : {true, false}) {
      SCOPED_TRACE(std::string(key.name) + (onList ? " on the list" : " off the list"));
      choice->value(2);
      bool stayedOpen = false;
      const bool played = ClickAndPlay(choice, [&](Fl_Menu_Window* menu) {
        // The click's own release leaves the list open.
        Pointer(FL_RELEASE, Fl::e_x_root, Fl::e_y_root, menu);
        if (!onList) Pointer(FL_MOVE, menu->x() - 20, menu->y() + menu->h() / 2, menu);
        Press(key, window);
        stayedOpen = OpenMenu() == menu;
        Press(kEnter, window);
      });
      ASSERT_TRUE(played) << "the list did not open";
      EXPECT_TRUE(stayedOpen);
      EXPECT_EQ(choice->value(), onList ? 1 : 2);
      Settle();
    }
  }
}

TEST_F(MenuKeysTest, BackKeysOffTheExportMenuPickNothing) {
  DialogMain& dialog = Start();
  WaitForWindow();
  for (const Key& key : kBackKeys) {
    SCOPED_TRACE(key.name);
    bool stayedOpen = false;
    const bool played = ClickAndPlay(dialog.exportMenu, [&](Fl_Menu_Window* menu) {
      Pointer(FL_RELEASE, Fl::e_x_root, Fl::e_y_root, menu);
      Pointer(FL_MOVE, menu->x() - 20, menu->y() + menu->h() / 2, menu);
      Press(key, dialog.mainWindow);
      stayedOpen = OpenMenu() == menu;
      Press(kEnter, dialog.mainWindow);
    });
    ASSERT_TRUE(played) << "the menu did not open";
    EXPECT_TRUE(stayedOpen);
    Settle();
  }
  EXPECT_TRUE(chooserCalls.empty());
  EXPECT_FALSE(dialog.BusyShown());
}

}  // namespace
