// Message boxes, the file chooser, window services and the toolkit's thread support, built on
// FLTK. A box asked for by a worker thread is shown by the UI thread (Fl::awake with a
// callback) while the worker waits; a close asked for while a box or the chooser is open is
// kept until it has closed.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Platform.h"
#include "PlatformUi.h"
// Last: Xlib's hooks for extensions, whose header defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

// Static initialisation runs on the thread that later runs the event loop.
const std::thread::id uiThread = std::this_thread::get_id();

std::mutex hookMutex;
MessageBoxHook messageBoxHook;
FileChooserHook fileChooserHook;

// ---- Closes asked for while a dialog is open (UI thread only) ----
struct KeptWindow {
  std::unique_ptr<Fl_Widget_Tracker> window;
  bool closeAsked = false;
};
std::vector<KeptWindow> keptWindows;
int dialogsOpen = 0;  // boxes and choosers running their event loops now

void CallKeptCloses(void*) {
  if (dialogsOpen > 0) return;  // the next dialog to close calls again
  for (KeptWindow& kept : keptWindows) {
    if (!std::exchange(kept.closeAsked, false) || !kept.window->exists()) continue;
    kept.window->widget()->do_callback();
  }
}

// Xlib's own conversion of a ClientMessage from the wire, and the atom of a close request.
Bool (*convertClientMessage)(Display*, XEvent*, xEvent*) = nullptr;
Atom deleteWindowAtom = None;

// Sees every ClientMessage as Xlib reads it from the connection, before anyone handles it:
// the desktop's chooser reads the toolkit's events itself while it runs, and drops all but
// the exposures unseen. Runs inside Xlib, so it makes no Xlib call.
Bool NoteCloseRequest(Display* display, XEvent* event, xEvent* wire) {
  const Bool converted = convertClientMessage(display, event, wire);
  if (!converted || dialogsOpen == 0 || event->xclient.format != 32 ||
      static_cast<Atom>(event->xclient.data.l[0]) != deleteWindowAtom) {
    return converted;
  }
  for (KeptWindow& kept : keptWindows) {
    Fl_Widget* const window = kept.window->widget();
    if (window != nullptr && fl_xid(static_cast<Fl_Window*>(window)) == event->xclient.window) {
      kept.closeAsked = true;
    }
  }
  return converted;
}

// Counts a box or chooser as open while it lives; the last one to close hands the kept close
// requests to the event loop, so that they are carried out after whatever the dialog's caller
// does with its answer.
class OpenDialog {
 public:
  OpenDialog() { ++dialogsOpen; }
  ~OpenDialog() {
    if (--dialogsOpen > 0) return;
    for (const KeptWindow& kept : keptWindows) {
      if (kept.closeAsked) {
        Fl::add_timeout(0.0, CallKeptCloses);
        break;
      }
    }
  }
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;
};

struct UiJob {
  const std::function<void()>* work;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

void RunUiJob(void* data) {
  auto* job = static_cast<UiJob*>(data);
  (*job->work)();
  std::lock_guard<std::mutex> lock(job->mutex);
  job->done = true;
  job->finished.notify_all();
}

std::string Narrow(const wchar_t* text) {
  // ToNarrow's buffer is shared, so the copy is taken at once (on the UI thread).
  const char* narrow = ToNarrow(text);
  return narrow ? narrow : "";
}

void HideWindow(void* window) { static_cast<Fl_Window*>(window)->hide(); }

void CloseBox(Fl_Widget* button, void*) { button->window()->hide(); }

// Labels read '@' as the start of a symbol; a doubled one is drawn as the character itself,
// so file names such as "scan@2x.raw" reach the user whole.
std::string LiteralLabel(const std::string& text) {
  std::string label;
  label.reserve(text.size());
  for (const char c : text) {
    label += c;
    if (c == '@') label += '@';
  }
  return label;
}

struct IconLook {
  Fl_Color color;
  const char* symbol;
};

IconLook LookOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error: return {fl_rgb_color(200, 40, 40), "X"};
    case MessageIcon::Warning: return {fl_rgb_color(230, 160, 20), "!"};
    case MessageIcon::Information: break;
  }
  return {fl_rgb_color(40, 100, 200), "i"};
}

// A dialog takes the keyboard focus while it is open; afterwards the widget that had it gets it
// back, as with the desktop's own dialogs, so that keys keep reaching the image.
class FocusKeeper {
 public:
  FocusKeeper() : previous(Fl::focus()) {}
  ~FocusKeeper() {
    if (previous.exists()) Fl::focus(previous.widget());
  }
  FocusKeeper(const FocusKeeper&) = delete;
  FocusKeeper& operator=(const FocusKeeper&) = delete;

 private:
  Fl_Widget_Tracker previous;
};

// The descriptors the process has open, in ascending order.
std::vector<int> OpenDescriptors() {
  std::vector<int> open;
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return open;
  const int own = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) open.push_back(fd);
  }
  closedir(listing);
  std::sort(open.begin(), open.end());
  return open;
}

// Shows the box and runs the event loop until it is closed (UI thread only).
void RunBox(Fl_Window* owner, const std::string& text, const std::string& caption,
            MessageIcon icon, unsigned milliseconds) {
  constexpr int kMargin = 15, kIcon = 40, kMaxTextWidth = 480, kButtonW = 80, kButtonH = 25;
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  // Lines keep their natural width up to the limit; longer ones wrap at it.
  int textW = 0, textH = 0;
  fl_measure(text.c_str(), textW, textH, 0);
  if (textW > kMaxTextWidth) {
    textW = kMaxTextWidth;
    fl_measure(text.c_str(), textW, textH, 0);
  }
  textW += 8;  // a left-aligned label keeps 3 pixels free on each side
  textH = std::max(textH, kIcon);
  const int w = std::max(kMargin * 3 + kIcon + textW, 2 * kMargin + kButtonW + 120);
  const int h = kMargin * 3 + textH + kButtonH;

  Fl_Double_Window box(w, h, caption.c_str());
  const IconLook look = LookOf(icon);
  auto* symbol = new Fl_Box(FL_OVAL_BOX, kMargin, kMargin, kIcon, kIcon, look.symbol);
  symbol->color(look.color);
  symbol->labelcolor(FL_WHITE);
  symbol->labelfont(FL_HELVETICA_BOLD);
  symbol->labelsize(22);
  auto* message = new Fl_Box(FL_NO_BOX, 2 * kMargin + kIcon, kMargin, textW, textH, nullptr);
  message->copy_label(LiteralLabel(text).c_str());
  message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  auto* ok = new Fl_Return_Button(w - kMargin - kButtonW, h - kMargin - kButtonH, kButtonW,
                                  kButtonH, "OK");
  ok->callback(CloseBox);
  box.end();
  box.set_modal();
  const FocusKeeper focus;
  if (owner != nullptr && owner->shown()) {
    box.position(owner->x() + (owner->w() - w) / 2, owner->y() + (owner->h() - h) / 2);
  } else {
    box.position((Fl::w() - w) / 2, (Fl::h() - h) / 2);
  }
  const OpenDialog open;
  box.show();
  if (milliseconds > 0) Fl::add_timeout(milliseconds / 1000.0, HideWindow, &box);
  while (box.shown()) Fl::wait();
  Fl::remove_timeout(HideWindow, &box);
}

void ShowBox(Fl_Window* owner, const wchar_t* text, const wchar_t* caption,
                MessageIcon icon, unsigned milliseconds) {
  RunOnUiThread([&] {
    const std::string narrowText = Narrow(text);
    const std::string narrowCaption = Narrow(caption);
    MessageBoxHook hook;
    {
      std::lock_guard<std::mutex> lock(hookMutex);
      hook = messageBoxHook;
    }
    if (hook) {
      hook(narrowText, narrowCaption, icon, milliseconds);
    } else {
      RunBox(owner, narrowText, narrowCaption, icon, milliseconds);
    }
  });
}

}  // namespace

void StartThreadSupport() {
  // The toolkit keeps the pipe's descriptors to itself. Nothing else runs yet, so the pipe
  // whose reading end appears during the first Fl::lock() is the toolkit's.
  const std::vector<int> before = OpenDescriptors();
  Fl::lock();
  for (const int fd : OpenDescriptors()) {
    if (std::binary_search(before.begin(), before.end(), fd)) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_ACCMODE) == O_RDONLY) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

void RunOnUiThread(const std::function<void()>& work) {
  if (std::this_thread::get_id() == uiThread) {
    work();
    return;
  }
  UiJob job;
  job.work = &work;
  // A full wake-up queue empties as the UI thread runs; try again shortly.
  while (Fl::awake(RunUiJob, &job) != 0) SleepMilliseconds(5);
  std::unique_lock<std::mutex> lock(job.mutex);
  job.finished.wait(lock, [&] { return job.done; });
}

void ShowMessageBox(Fl_Window* owner, const wchar_t* text, const wchar_t* caption,
                    MessageIcon icon) {
  ShowBox(owner, text, caption, icon, 0);
}

void TimedMessageBox(Fl_Window* owner, const wchar_t* text, const wchar_t* caption,
                     MessageIcon icon, unsigned milliseconds) {
  ShowBox(owner, text, caption, icon, milliseconds);
}

void ErrorBeep() { fl_beep(FL_BEEP_ERROR); }

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  messageBoxHook = std::move(hook);
}

void SetFileChooserHook(FileChooserHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  fileChooserHook = std::move(hook);
}

std::string TranslateFilter(const char* filter) {
  // Each entry "name\tp1;p2" becomes "name\t{p1,p2}"; a single pattern stays as it is.
  std::string out;
  if (filter == nullptr) return out;
  const std::string text(filter);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    const size_t tab = entry.find('\t');
    const size_t patternsAt = tab == std::string::npos ? 0 : tab + 1;
    std::string patterns = entry.substr(patternsAt);
    if (patterns.find(';') != std::string::npos) {
      std::replace(patterns.begin(), patterns.end(), ';', ',');
      patterns = "{" + patterns + "}";
    }
    if (!out.empty()) out += '\n';
    out += entry.substr(0, patternsAt) + patterns;
    start = end + 1;
  }
  return out;
}

std::string ChooseFile(ChooserKind kind, const char* title, const char* filter,
                       const char* folder, const char* presetName) {
  std::string chosen;
  RunOnUiThread([&] {
    FileChooserHook hook;
    {
      std::lock_guard<std::mutex> lock(hookMutex);
      hook = fileChooserHook;
    }
    if (hook) {
      chosen = hook(kind, title ? title : "", filter ? filter : "", folder ? folder : "");
      return;
    }
    Fl_Native_File_Chooser chooser(kind == ChooserKind::OpenFile
                                       ? Fl_Native_File_Chooser::BROWSE_FILE
                                       : Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    if (title) chooser.title(title);
    const std::string patterns = TranslateFilter(filter);
    if (!patterns.empty()) chooser.filter(patterns.c_str());
    if (folder && folder[0]) chooser.directory(folder);
    if (presetName && presetName[0]) chooser.preset_file(presetName);
    const FocusKeeper focus;
    const OpenDialog open;
    if (chooser.show() == 0 && chooser.filename() != nullptr) chosen = chooser.filename();
  });
  return chosen;
}

void KeepCloseRequests(Fl_Window* window) {
  if (convertClientMessage == nullptr) {
    fl_open_display();
    deleteWindowAtom = XInternAtom(fl_display, "WM_DELETE_WINDOW", False);
    convertClientMessage = XESetWireToEvent(fl_display, ClientMessage, NoteCloseRequest);
  }
  for (const KeptWindow& kept : keptWindows) {
    if (kept.window->widget() == window) return;
  }
  // Trackers of deleted windows are of no more use.
  keptWindows.erase(std::remove_if(keptWindows.begin(), keptWindows.end(),
                                   [](const KeptWindow& kept) { return !kept.window->exists(); }),
                    keptWindows.end());
  keptWindows.push_back({std::make_unique<Fl_Widget_Tracker>(window), false});
}

void InvalidateWindow(Fl_Window* window) {
  if (window != nullptr) window->redraw();
}
