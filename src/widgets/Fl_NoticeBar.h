// A notice that does not block: one line of text and a button in a bar along the bottom edge
// of the area it is placed over (the image view), shown for some seconds or until hidden.
//
// The bar is a window of its own inside its parent, so the view beneath may repaint any part
// of itself while the bar stays on top. It keeps its height when the window is resized and
// follows the bottom edge of its area. The button runs the bar's callback (the bar is the
// callback's widget); the close box hides the bar. Neither takes the keyboard focus from the
// view.
#ifndef QUORVEL_FL_NOTICEBAR_H
#define QUORVEL_FL_NOTICEBAR_H

#include <FL/Fl_Double_Window.H>

#include <string>

class Fl_Box;
class Fl_Button;

class Fl_NoticeBar : public Fl_Double_Window {
 public:
  // A hidden bar of height h whose bottom edge is y + h; the button's label is stored, not
  // copied.
  Fl_NoticeBar(int x, int y, int w, int h, const char* buttonLabel);
  ~Fl_NoticeBar() override;

  // Keeps the height, follows the new bottom edge.
  void resize(int x, int y, int w, int h) override;

  // Shows text (copied) for `seconds`, then hides itself; shown again, the time starts anew.
  void notice(const std::string& text, double seconds);
  const char* text() const;
  Fl_Button* button() const { return action; }
  // Hides the bar and forgets its time.
  void dismiss();

 private:
  static void Expired(void* bar);
  static void Clicked(Fl_Widget* source, void* bar);

  Fl_Box* message = nullptr;
  Fl_Button* action = nullptr;
  Fl_Button* closer = nullptr;
  int barHeight;
};

#endif
