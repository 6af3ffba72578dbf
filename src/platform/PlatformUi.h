// Quorvel's small operating-system layer, toolkit half: the toolkit's thread support, message
// boxes, the file chooser, close requests kept during them, window services and a guard on the
// open menus' keys, built on FLTK, for the code that runs the toolkit; the toolkit-free half
// (text conversion, timing, language, processor) is Platform.h.
#pragma once

#include <functional>
#include <string>

class Fl_Window;

// ---- Thread support (PlatformUi.cpp) ----
// Turns the toolkit's thread support on: the calling thread, which runs the event loop from
// then on, takes Fl::lock() and holds it except while the loop waits. Call it once, before
// the first window opens and before any other thread starts. FLTK 1.3 makes the pipe that
// Fl::awake writes to inside the first Fl::lock() and reads it with a blocking read() when
// its descriptor was ready. In one pass of the wait the descriptors' handlers run in the
// order they were registered; one that runs a nested event loop (the X connection's, for a
// menu's list, a box or the chooser) may empty the pipe, and the outer pass would then block
// in read() for good, holding the lock. Here the pipe is registered before the X connection
// and its reading end is made non-blocking, so an emptied pipe is read without waiting.
void StartThreadSupport();

// ---- Message boxes (PlatformUi.cpp) ----
// All of these may be called from the UI thread or from a worker thread. From a worker the
// box is handed to the UI thread (Fl::awake with a callback) and the worker blocks until the
// box has closed, so the UI thread must be running its event loop and the worker must not
// hold Fl::lock(). Thread support must be on (StartThreadSupport).

enum class MessageIcon { Error, Warning, Information };

// A modal box with `caption` as its title, the icon, `text` and one OK button, centred over
// `owner` (null: no owner, centred on the screen). While it is shown the owner takes no input.
// Returns when the user has closed it. Null texts count as empty.
void ShowMessageBox(Fl_Window* owner, const wchar_t* text, const wchar_t* caption,
                    MessageIcon icon);
// The same box, closing itself after `milliseconds` or earlier when the user closes it.
void TimedMessageBox(Fl_Window* owner, const wchar_t* text, const wchar_t* caption,
                     MessageIcon icon, unsigned milliseconds);
// The error sound.
void ErrorBeep();

// Observes boxes instead of showing them, for tests: while set, every box calls the hook
// on the UI thread with its texts (UTF-8), icon and time limit (0 for the plain box) and
// returns when the hook returns. Pass nullptr to show boxes again.
using MessageBoxHook = std::function<void(const std::string& text, const std::string& caption,
                                          MessageIcon icon, unsigned milliseconds)>;
void SetMessageBoxHook(MessageBoxHook hook);

// ---- Native file chooser (PlatformUi.cpp) ----
enum class ChooserKind { OpenFile, SaveFile };

// Shows the desktop's file dialog and returns the chosen file name (UTF-8), or an empty
// text when the user cancelled or the dialog failed. `filter` is written as in Windows
// dialogs: entries separated by '\n', each a name, a tab and patterns joined by ';'
// ("RAW Image\t*.raw;*.img\nDICOM\t*.dcm"). `folder` and `presetName` may be null or empty.
// Callable from a worker like the message boxes.
std::string ChooseFile(ChooserKind kind, const char* title, const char* filter,
                       const char* folder, const char* presetName);
// The filter translated into FLTK's chooser syntax ("RAW Image\t*.{raw,img}\nDICOM\t*.dcm").
std::string TranslateFilter(const char* filter);

// Answers choosers without a dialog, for tests: while set, ChooseFile calls the hook on the
// UI thread and returns what it returns (texts never null; the filter untranslated). Pass
// nullptr to show dialogs again.
using FileChooserHook = std::function<std::string(ChooserKind kind, const std::string& title,
                                                  const std::string& filter,
                                                  const std::string& folder)>;
void SetFileChooserHook(FileChooserHook hook);

// ---- Closes asked for during a dialog (PlatformUi.cpp) ----
// While a message box or the file chooser is open the toolkit drops the close requests (the
// window manager's close button) of every other window. For `window` such a request is kept
// instead, and once no box and no chooser is open any more the window's callback is called
// from the event loop, as the close would have called it (once, however many requests came).
// A request kept for a window that has been deleted meanwhile is forgotten. Call on the UI
// thread; calling it again for the same window changes nothing.
void KeepCloseRequests(Fl_Window* window);

// ---- Windows (PlatformUi.cpp) ----
// Marks the whole window as needing a redraw (null is ignored).
void InvalidateWindow(Fl_Window* window);
// Runs `work` on the UI thread and returns when it has run: directly on the UI thread, via
// Fl::awake and a wait from any other thread (same conditions as the message boxes).
void RunOnUiThread(const std::function<void()>& work);

// ---- Menus (MenuKeys.cpp) ----
// Keeps the keys that step back through an open pulldown (a choice's list, a menu button's
// entries) from crashing the toolkit. FLTK 1.3.8 steps back for BackSpace and Shift+Tab in
// "the menu the pointer is in", wrapping round to the last entry when the first is passed;
// once the pointer has left the list that menu is number -1, and the wrap reads the entry
// before the start of its window list. While a menu window holds the grab these keys reach
// it as Up, which steps back the same way without the wrap, and does nothing while no entry
// is highlighted. Installs an event dispatch function that hands every event on to the one
// installed before it (or the toolkit's own handling). Call it on the UI thread before the
// first window shows; calling it again changes nothing.
void GuardMenuKeys();
