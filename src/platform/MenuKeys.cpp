// Hands the toolkit's open menus their back-stepping keys in a form they handle safely.
#include <FL/Fl.H>
#include <FL/Fl_Menu_Window.H>

#include "PlatformUi.h"

namespace {

// The keysym X11 gives Shift+Tab; the menus treat it as a back step as well.
constexpr int kBackTab = 0xFE20;

Fl_Event_Dispatch previousDispatch = nullptr;

bool StepsBackWithWrap(int key) {
  return key == FL_BackSpace || key == kBackTab || (key == FL_Tab && Fl::event_shift());
}

int Deliver(int event, Fl_Window* window) {
  return previousDispatch != nullptr ? previousDispatch(event, window)
                                     : Fl::handle_(event, window);
}

int GuardedDispatch(int event, Fl_Window* window) {
  // Only an open pulldown grabs the pointer with a menu window; every key goes to it then.
  if (event != FL_KEYBOARD || dynamic_cast<Fl_Menu_Window*>(Fl::grab()) == nullptr ||
      !StepsBackWithWrap(Fl::event_key())) {
    return Deliver(event, window);
  }
  const int pressed = Fl::e_keysym;
  Fl::e_keysym = FL_Up;
  const int used = Deliver(event, window);
  Fl::e_keysym = pressed;  // what was pressed stays readable afterwards
  return used;
}

}  // namespace

void GuardMenuKeys() {
  if (Fl::event_dispatch() == GuardedDispatch) return;
  previousDispatch = Fl::event_dispatch();
  Fl::event_dispatch(GuardedDispatch);
}
