// The list of keys and gestures (F1): one table, shown in a window of its own that stays open
// beside the main window.
#include "DialogMain.h"

#include <FL/Fl.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Double_Window.H>

namespace {

struct KeyHelpLine {
  const char* keys;  // as the user presses them; null for a heading
  const char* does;
};

constexpr KeyHelpLine kKeyHelp[] = {
    {nullptr, "Keys"},
    {"F1", "this list of keys and gestures"},
    {"0 .. 9", "zoom 5.00, 0.10, 0.50, 0.75, 1.00, 1.25, 1.50, 1.75, 2.00, 3.00"},
    {"Arrows, Home, End, Space", "scroll the image"},
    {"Page Down / Page Up", "next / previous frame (scroll an image of one frame)"},
    {"Ctrl+Page Down / Up", "scroll as the page keys do"},
    {"Ctrl+C", "copy the view to the clipboard"},
    {"Ctrl+Shift+C", "copy the whole image to the clipboard"},
    {"Alt+P / Alt+R / Alt+T", "export to PNG / RAW / TIFF"},
    {"W", "the file's next own window (Window), named in the title"},
    {"L", "reopen a RAW file with the layout its notice offers"},
    {"Ctrl+L", "the RAW layout dialog: width, height, header, sample type, byte order, frames"},
    {"Escape", "stop the load or export under way (Cancel); otherwise close the window"},
    {"Ctrl+O", "during a load: give it up and choose another file (Load File)"},
    {nullptr, "Gestures"},
    {"Left drag", "pan the image"},
    {"Shift+left drag", "measure a distance and an angle"},
    {"Right click", "the levels around the pointer"},
    {"Wheel", "zoom in and out"},
    {"Left / right click on the histogram", "the low / high end of the level window"},
    {"Drop a file", "open it (a drop during a load replaces that load)"},
};

}  // namespace

std::vector<std::string> DialogMain::KeyHelpLines() {
  std::vector<std::string> lines;
  for (const KeyHelpLine& line : kKeyHelp) {
    // Browser format codes: @b bold, @. the rest taken as it is; a tab starts the column.
    lines.push_back(line.keys == nullptr ? std::string("@b@.") + line.does
                                         : std::string("@.") + line.keys + "\t" + line.does);
  }
  return lines;
}

void DialogMain::ShowKeyHelp() {
  if (keyHelpWindow == nullptr) {
    keyHelpWindow = new Fl_Double_Window(720, 400, "Quorvel: keys and gestures");
    Fl_Browser* list = new Fl_Browser(0, 0, 720, 400);
    static const int kColumns[] = {230, 0};
    list->column_widths(kColumns);
    list->column_char('\t');
    list->textsize(12);
    for (const std::string& line : KeyHelpLines()) list->add(line.c_str());
    keyHelpWindow->resizable(list);
    keyHelpWindow->end();
  }
  keyHelpWindow->show();
}
