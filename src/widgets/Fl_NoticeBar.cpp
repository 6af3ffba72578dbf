/*
 * Lays out the bar's three child widgets and drives its visibility with a single FLTK timeout.
 * That timeout is identified by Expired together with this, so each removal cancels only this
 * bar's timer. Both buttons enter through Clicked, which tells them apart by pointer.
 */
#include "Fl_NoticeBar.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>

namespace {

constexpr Fl_Color kBar = 0x2a3a4a00;
constexpr Fl_Color kText = 0xe0e0e000;
constexpr int kButtonW = 80;
constexpr int kCloseW = 20;

}  // namespace

Fl_NoticeBar::Fl_NoticeBar(int x, int y, int w, int h, const char* buttonLabel)
    : Fl_Double_Window(x, y, w, h), barHeight(h) {
  box(FL_FLAT_BOX);
  color(kBar);
  // With w = 400 the text spans 4 to 288, the action button 292 to 372 and the close box 376 to
  // 396.
  message = new Fl_Box(4, 0, w - kButtonW - kCloseW - 16, h);
  message->box(FL_NO_BOX);
  message->labelcolor(kText);
  message->labelsize(12);
  message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
  action = new Fl_Button(w - kButtonW - kCloseW - 8, 2, kButtonW, h - 4, buttonLabel);
  closer = new Fl_Button(w - kCloseW - 4, 2, kCloseW, h - 4, "X");
  for (Fl_Button* button : {action, closer}) {
    button->box(FL_THIN_UP_BOX);
    button->color(kBar);
    button->labelcolor(kText);
    button->labelsize(11);
    button->visible_focus(0);
    button->callback(Clicked, this);
  }
  resizable(message);
  end();
  clear_visible();
}

// A timeout left pending would call Expired with a destroyed bar.
Fl_NoticeBar::~Fl_NoticeBar() { Fl::remove_timeout(Expired, this); }

void Fl_NoticeBar::resize(int x, int y, int w, int h) {
  // A height of 28 in an area with y = 0 and h = 600 puts the bar at y = 572.
  Fl_Double_Window::resize(x, y + h - barHeight, w, barHeight);
}

void Fl_NoticeBar::notice(const std::string& text, double seconds) {
  message->copy_label(text.c_str());
  Fl::remove_timeout(Expired, this);
  Fl::add_timeout(seconds, Expired, this);
  show();
  redraw();
}

const char* Fl_NoticeBar::text() const { return message->label(); }

void Fl_NoticeBar::dismiss() {
  Fl::remove_timeout(Expired, this);
  hide();
}

void Fl_NoticeBar::Expired(void* bar) { static_cast<Fl_NoticeBar*>(bar)->hide(); }

void Fl_NoticeBar::Clicked(Fl_Widget* source, void* data) {
  auto* bar = static_cast<Fl_NoticeBar*>(data);
  if (source == bar->action) {
    bar->do_callback();
  } else {
    bar->dismiss();
  }
}
