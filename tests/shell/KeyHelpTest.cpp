// The list of keys and gestures: F1 and the Keys button show it, and it names every key that
// a control of the main window answers to.
#include "ShellFixture.h"

#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/fl_draw.H>

#include <functional>

namespace {

using KeyHelpTest = ShellFixture;

// Every widget inside group, depth first.
void EachWidget(Fl_Group* group, const std::function<void(Fl_Widget*)>& visit) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget* child = group->child(i);
    visit(child);
    if (Fl_Group* inner = child->as_group()) EachWidget(inner, visit);
  }
}

TEST_F(KeyHelpTest, F1ShowsAListThatNamesEveryShortcut) {
  DialogMain& c = Start();
  ASSERT_NE(c.keysButton, nullptr);
  EXPECT_EQ(c.keysButton->shortcut(), FL_F + 1);
  EXPECT_NE(std::string(c.keysButton->tooltip()).find("(F1)"), std::string::npos);
  c.DispatchWidget(c.keysButton);
  ASSERT_NE(c.keyHelpWindow, nullptr);
  EXPECT_TRUE(c.keyHelpWindow->shown());
  auto* list = static_cast<Fl_Browser*>(c.keyHelpWindow->child(0));
  std::string text;
  for (int line = 1; line <= list->size(); ++line) text += std::string(list->text(line)) + "\n";
  EXPECT_EQ(list->size(), static_cast<int>(DialogMain::KeyHelpLines().size()));

  // The shortcuts of the buttons and of the export menu's entries, as the toolkit names them.
  std::vector<std::string> keys;
  EachWidget(c.mainWindow, [&](Fl_Widget* w) {
    auto* button = dynamic_cast<Fl_Button*>(w);
    if (button != nullptr && button->shortcut() != 0)
      keys.push_back(fl_shortcut_label(button->shortcut()));
  });
  for (int i = 0; i < c.exportMenu->size() - 1; ++i) {
    const int shortcut = c.exportMenu->menu()[i].shortcut();
    if (shortcut != 0) keys.push_back(fl_shortcut_label(shortcut));
  }
  ASSERT_GE(keys.size(), 5u);  // F1, Ctrl+L and the three exports at least
  for (const std::string& key : keys) EXPECT_NE(text.find(key), std::string::npos) << key;

  // Shown again, it is the same window.
  Fl_Double_Window* first = c.keyHelpWindow;
  c.DispatchWidget(c.keysButton);
  EXPECT_EQ(c.keyHelpWindow, first);
}

}  // namespace
