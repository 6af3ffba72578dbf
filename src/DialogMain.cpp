// The controller's construction, its log, redraw and timing services, and the start-up
// helpers of the entry function.
#include "DialogMain.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_draw.H>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "Platform.h"
#include "PlatformUi.h"
#include "QuorvelIcons.h"

std::string programFolder;
bool DialogMain::appendInProgress = false;

namespace {

constexpr int kVersion[4] = {0, 7, 12, 232};
constexpr const char* kProductName = "Pellbrook' Vantiq Image Viewer (w/FLTK&PTHREAD)";

uint64_t WallClockMs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

// The window icons are shared by every window of the process and made only once.
Fl_RGB_Image* bigIcon = nullptr;
Fl_RGB_Image* smallIcon = nullptr;

// The artwork comes in several sizes (smallest first); each icon is drawn from the smallest
// one that is not smaller than the icon.
Fl_RGB_Image* MakeIcon(int size) {
  const EmbeddedIcon* best = std::end(kEmbeddedIcons) - 1;
  for (const EmbeddedIcon& icon : kEmbeddedIcons) {
    if (icon.size >= size) {
      best = &icon;
      break;
    }
  }
  Fl_PNG_Image png(nullptr, best->data, static_cast<int>(best->length));
  if (png.w() <= 0 || png.h() <= 0) return nullptr;
  return static_cast<Fl_RGB_Image*>(png.copy(size, size));
}

}  // namespace

std::string ProgramFolderOf(const char* programPath) {
  if (programPath == nullptr) return "";
  // A bare name was found through PATH (a desktop entry starts the program so): the folder
  // is the executable's, not the one the program happened to start in.
  char executable[4096];
  const char* path = programPath;
  if (std::strchr(path, '/') == nullptr) {
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) return "";
    executable[length] = '\0';
    path = executable;
  }
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? std::string(path, static_cast<size_t>(slash + 1 - path)) : "";
}

void Stopwatch::Start() { startMs = WallClockMs(); }

void Stopwatch::Stop() { stopMs = WallClockMs(); }

long Stopwatch::ElapsedMs() const {
  return (startMs != 0 && startMs < stopMs) ? static_cast<long>(stopMs - startMs) : 0;
}

void SetupLook() {
  // Without the face the controls still work, in a wider stand-in.
  ProvideWindowFont();
  Fl::set_font(FL_FREE_FONT, kWindowFontFamily);
  // The labels and fields use the toolkit's default face, which on X11 is a far wider sans
  // than the one the window was laid out with; they get the same face as the free font.
  Fl::set_font(FL_HELVETICA, kWindowFontFamily);
  // The toolkit keeps the pointer; a leading 'B' asks its X11 font layer for the bold weight.
  Fl::set_font(FL_HELVETICA_BOLD, "BTahoma");
  Fl_Window::default_xclass("QUORVEL");
  Fl_Tooltip::color(fl_color_average(FL_DARK3, FL_BLACK, 0.67f));
  Fl_Tooltip::textcolor(FL_WHITE);
  Fl_Tooltip::font(FL_FREE_FONT);
  Fl_Tooltip::size(11);
  // Toolkits without this scheme keep their default look.
  Fl::scheme("flat");
  GuardMenuKeys();
}

const char* LocaleNameForLanguage(unsigned languageId) {
  switch (languageId & 0xFF) {
    case 0x11: return "japanese";
    case 0x12: return "korean";
    case 0x04: return "chinese";
    default: return "C";
  }
}

const char* SetLocaleByLanguage() {
  const char* name = LocaleNameForLanguage(SystemLanguageId());
  if (std::setlocale(LC_ALL, name) == nullptr) std::setlocale(LC_ALL, "C");
  return name;
}

const char* CpuFeatureList() {
  static const char list[] = ""
#ifdef __SSE3__
                             " SSE3"
#endif
#ifdef __SSSE3__
                             " SSSE3"
#endif
#ifdef __SSE4_1__
                             " SSE4.1"
#endif
#ifdef __SSE4_2__
                             " SSE4.2"
#endif
#ifdef __AVX__
                             " AVX"
#endif
      ;
  return list;
}

std::string ProgramTitle() {
  char title[256];
  std::snprintf(title, sizeof title, "%s v%d.%d.%d.%d", kProductName, kVersion[0], kVersion[1],
                kVersion[2], kVersion[3]);
  std::string text = title;
  if (CpuFeatureList()[0] != '\0') text = text + " [" + CpuFeatureList() + " ]";
  return text;
}

const char* MakerNotice() {
  return "Quorvel, the Pellbrook' Vantiq Image Viewer for 16-bit grayscale X-ray and medical\n"
         "images (headerless RAW and DICOM).\n"
         "Made by Pellbrook'.\n"
         "Built with the FLTK 1.3 toolkit, libpng and zlib, OpenMP and POSIX threads.\n";
}

DialogMain::DialogMain(int argc, char** argv) : argCount(argc), argList(argv) {
  // The program's own path names the folder of the settings and of the file choosers.
  programFolder = ProgramFolderOf(argc > 0 && argv != nullptr ? argv[0] : nullptr);
  ReadCommandLine();
  LoadSettings();
  BuildMainWindow();
  BuildLogWindow();
  BuildLevelPopup();
  PlaceWindows();
  if (rawHeight > 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", rawHeight);
    rawHeightField->value(text);
  }
  if (startupPending) {
    mainWindow->deactivate();
    Fl::add_timeout(0.5, StartupLoadTimer, this);
  }
  AppendLog(MakerNotice());
  if (CpuFeatureList()[0] != '\0') {
    AppendLog("\n");
    AppendLog("CPU architecture model : ");
    AppendLog(CpuFeatureList());
    AppendLog("\n\n");
  }
  Fl::add_timeout(0.1, RedrawTimer, this);
}

DialogMain::~DialogMain() {
  // A worker still running uses the controller; its end is handed over by the event loop.
  while (workersRunning > 0) Fl::wait(0.05);
  Fl::remove_timeout(RedrawTimer, this);
  Fl::remove_timeout(ShowLoadBusy, this);
  Fl::remove_timeout(ProgressTimer, this);
  Fl::remove_timeout(StartupLoadTimer, this);
  delete processor;
}

namespace {

// What a worker hands to the UI thread at its end.
struct WorkerEnd {
  DialogMain* controller;
  pthread_t thread;
};

}  // namespace

bool DialogMain::StartWorker(void* (*body)(void*), pthread_t* handle) {
  // Counted before the thread exists, so that no close can slip in between.
  ++workersRunning;
  if (pthread_create(handle, nullptr, body, this) == 0) return true;
  --workersRunning;
  return false;
}

void DialogMain::WorkerEnding() {
  auto* end = new WorkerEnd{this, pthread_self()};
  // A full wake-up queue empties as the UI thread runs; the end must get through.
  while (Fl::awake(WorkerEnded, end) != 0) SleepMilliseconds(5);
}

void DialogMain::WorkerEnded(void* record) {
  const WorkerEnd end = *static_cast<WorkerEnd*>(record);
  delete static_cast<WorkerEnd*>(record);
  // The worker has nothing left to do but return, so the join is immediate.
  pthread_join(end.thread, nullptr);
  end.controller->CountWorkEnded();
}

void DialogMain::CountWorkEnded() {
  --workersRunning;
  if (workersRunning == 0 && closeRequested && mainWindow != nullptr) DestroyWindows();
}

namespace {

// The controller whose load blocks the input of the windows, for the event dispatch, and the
// dispatch that was in place before ours, which gets every event that is not dropped.
DialogMain* blockingLoad = nullptr;
Fl_Event_Dispatch dispatchBeforeLoads = nullptr;
// A press was dropped: its drags and its release go the same way, also when the load ends
// first, so that no widget sees a release without its press.
bool pressDropped = false;

// Input that would act on the image or start other work waits for no one during a load: it is
// dropped. Key-ups and the releases of presses made before the load still pass, so that nothing
// stays pushed, and so do Escape, which cancels the load, Ctrl+O, which loads another file
// instead, a press on the overlay's buttons (onOverlayButton) and a drop, which replaces the
// load; everything else (exposure, the close box, focus) is handled as usual, and so is a modal
// box's input.
bool Dropped(int event, bool blocking, bool onOverlayButton) {
  switch (event) {
    case FL_PUSH: return pressDropped = blocking && !onOverlayButton;
    case FL_DRAG: return pressDropped;
    case FL_RELEASE: return std::exchange(pressDropped, false);
    case FL_KEYDOWN:
    case FL_SHORTCUT:
      return blocking && Fl::event_key() != FL_Escape &&
             !(Fl::event_key() == 'o' && Fl::event_ctrl());
    case FL_MOUSEWHEEL: return blocking;
    default: return false;
  }
}

int DispatchDuringLoads(int event, Fl_Window* window) {
  const bool blocking = blockingLoad != nullptr && Fl::modal() == nullptr;
  bool onOverlayButton = false;
  if (blocking && window == blockingLoad->mainWindow) {
    for (const Fl_Widget* button : {blockingLoad->cancelButton, blockingLoad->overlayLoadButton})
      onOverlayButton = onOverlayButton || (button->visible_r() && Fl::event_inside(button));
  }
  if (Dropped(event, blocking, onOverlayButton)) return 0;
  return dispatchBeforeLoads != nullptr ? dispatchBeforeLoads(event, window)
                                        : Fl::handle_(event, window);
}

// Installed once for the whole process, at the first load: a press dropped during a load must
// still find it at its release.
void InstallLoadDispatch() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  dispatchBeforeLoads = Fl::event_dispatch();
  Fl::event_dispatch(DispatchDuringLoads);
}

}  // namespace

// What the worker and the UI thread share of a load. `controller` is cleared on the UI thread
// when the load is given up and its job no longer counted; `state` tells whether the job ran to
// its end before that or was left running.
struct DialogMain::LoadTask {
  enum State { Running, Ended, LeftRunning };
  TaskProgress progress;
  std::function<void()> finish;
  bool readsStore = false;
  DialogMain* controller = nullptr;
  std::atomic<int> state{Running};
};

namespace {

std::atomic<int> jobsLeftRunning{0};

}  // namespace

int DialogMain::JobsLeftRunning() { return jobsLeftRunning.load(); }

uint32_t DialogMain::TaskPermille() const {
  const TaskProgress* progress = loadTask != nullptr ? &loadTask->progress : exportProgress.get();
  return progress != nullptr ? progress->Permille() : 0;
}

void DialogMain::RunLoad(std::function<void(TaskProgress*)> read, std::function<void()> finish,
                         bool readsStore) {
  const auto task = std::make_shared<LoadTask>();
  task->finish = std::move(finish);
  task->readsStore = readsStore;
  task->controller = this;
  loadTask = task;
  loading = true;
  mainWindow->cursor(FL_CURSOR_WAIT);
  InstallLoadDispatch();
  blockingLoad = this;
  // A load that ends at once leaves the window as it was; a longer one says it is working.
  Fl::add_timeout(kLoadBusyDelay, ShowLoadBusy, this);
  ++workersRunning;
  std::function<void()> job = [task, read] {
    // A load given up before its turn is not begun.
    if (!task->progress.Cancelled()) read(&task->progress);
    int running = LoadTask::Running;
    const bool leftRunning = !task->state.compare_exchange_strong(running, LoadTask::Ended);
    auto* handed = new std::shared_ptr<LoadTask>(task);
    // A full wake-up queue empties as the UI thread runs; the result must get through.
    while (Fl::awake(LoadFinished, handed) != 0) SleepMilliseconds(5);
    if (leftRunning) --jobsLeftRunning;
  };
  if (!loadWorker.Post(job)) {
    // Without a thread the load blocks the window, as it always could.
    read(&task->progress);
    task->state = LoadTask::Ended;
    LoadFinished(new std::shared_ptr<LoadTask>(task));
  }
}

void DialogMain::FreeOnWorker(std::function<void()> release) {
  if (!loadWorker.Post(release)) release();
}

void DialogMain::ShowLoadBusy(void* controller) {
  DialogMain& self = *static_cast<DialogMain*>(controller);
  if (!self.loading || self.mainWindow == nullptr) return;
  self.ShowBusy(nullptr);
  self.overlayLoadButton->show();
}

void DialogMain::LoadFinished(void* handed) {
  const std::shared_ptr<LoadTask> task = std::move(*static_cast<std::shared_ptr<LoadTask>*>(handed));
  delete static_cast<std::shared_ptr<LoadTask>*>(handed);
  if (task->controller == nullptr) return;  // given up and no longer counted
  DialogMain& self = *task->controller;
  if (task != self.loadTask) {
    // A conversion given up: it has stopped reading the store.
    --self.storeReaders;
    self.CountWorkEnded();
    return;
  }
  Fl::remove_timeout(ShowLoadBusy, &self);
  blockingLoad = nullptr;
  const std::function<void()> finish = std::move(task->finish);
  task->finish = nullptr;
  self.loadTask.reset();
  // A pending close keeps the overlay up until the windows go; the image is not shown.
  if (!self.closeRequested) {
    if (self.BusyShown()) self.HideBusy();
    finish();
    self.mainWindow->cursor(FL_CURSOR_DEFAULT);
    self.ShowTitle();
  }
  // A conversion made ahead and never taken (a failed or abandoned load).
  self.FreeOnWorker([unused = std::move(self.preparedGray)] {});
  self.preparedGray = PreparedGray();
  self.loading = false;
  self.CountWorkEnded();
}

void DialogMain::GiveUpLoad() {
  const std::shared_ptr<LoadTask> task = std::move(loadTask);
  if (task == nullptr) return;
  task->progress.Cancel();
  Fl::remove_timeout(ShowLoadBusy, this);
  blockingLoad = nullptr;
  // What the load would have shown (perhaps a whole image) goes where memory is given back.
  FreeOnWorker([unused = std::move(task->finish)] {});
  task->finish = nullptr;
  loading = false;
  if (!closeRequested) {
    if (BusyShown()) HideBusy();
    mainWindow->cursor(FL_CURSOR_DEFAULT);
  }
  if (task->readsStore) {
    ++storeReaders;
    return;
  }
  task->controller = nullptr;
  int running = LoadTask::Running;
  if (task->state.compare_exchange_strong(running, LoadTask::LeftRunning)) {
    ++jobsLeftRunning;
    // The next load gets a thread of its own, unless a conversion given up still reads the
    // store on this one and whatever is queued after it must wait for it.
    if (storeReaders == 0) loadWorker.Detach();
  }
  CountWorkEnded();
}

void DialogMain::ReadCommandLine() {
  for (int i = 1; i < argCount; ++i) {
    const char* arg = argList[i];
    if (arg == nullptr) continue;
    if (arg[0] == '-') {
      const char* option = std::strstr(arg, "-h");
      if (option != nullptr && option[2] != '\0') commandLineHeight = LeadingNumber(option + 2);
    } else if (struct stat entry; lstat(arg, &entry) == 0) {
      // A name that is there is taken even when it leads nowhere (a dangling or looping link):
      // its load then says why it failed. A name that is not there at all is ignored.
      startupPath = arg;
      startupPending = true;
    }
  }
}

void DialogMain::PlaceWindows() {
  // Whatever the file says, the window fits the work area of the screen at the stored
  // position and lies inside it: the window's buffers are sized from it, and the log
  // window's place is computed from it.
  ScreenRect area;
  Fl::screen_work_area(area.x, area.y, area.w, area.h, settings.windowX, settings.windowY);
  const ScreenRect fit =
      FitPlacement({settings.windowX, settings.windowY, settings.windowW, settings.windowH}, area,
                   kMinWindowW, kMinWindowH);
  settings.windowX = fit.x;
  settings.windowY = fit.y;
  settings.windowW = fit.w;
  settings.windowH = fit.h;
  // A stored size at the minimum means "never sized by the user": keep the built-in size.
  if (fit.w == kMinWindowW && fit.h == kMinWindowH) {
    mainWindow->position(fit.x, fit.y);
  } else {
    mainWindow->resize(fit.x, fit.y, fit.w, fit.h);
  }
  logWindow->position(fit.x + 10, fit.y + 10);
  SetWindowIcons();
  mainWindow->show();
  mainWindow->position(fit.x, fit.y);
}

void DialogMain::SetWindowIcons() {
  if (bigIcon == nullptr) bigIcon = MakeIcon(64);
  if (smallIcon == nullptr) smallIcon = MakeIcon(16);
  const Fl_RGB_Image* icons[2];
  int count = 0;
  if (bigIcon != nullptr) icons[count++] = bigIcon;
  if (smallIcon != nullptr) icons[count++] = smallIcon;
  mainWindow->icons(icons, count);
}

void DialogMain::AppendLog(const char* text) {
  if (appendInProgress || text == nullptr || logBuffer == nullptr) return;
  appendInProgress = true;
  const int linesBefore =
      logDisplay ? logDisplay->count_lines(0, logBuffer->length(), true) : 0;
  logBuffer->append(text);
  if (logDisplay != nullptr) {
    logDisplay->insert_position(logBuffer->length());
    const int linesAfter = logDisplay->count_lines(0, logBuffer->length(), true);
    // The display stops scrolling where its view ends with the last line.
    if (linesAfter != linesBefore) logDisplay->scroll(linesAfter, 0);
    logDisplay->redraw();
  }
  appendInProgress = false;
}

void DialogMain::ClearLog() {
  if (logBuffer != nullptr) logBuffer->text("");
}

void DialogMain::RequestRedraw() {
  if (redrawPending) {
    Fl::add_timeout(0.1, RedrawTimer, this);
    return;
  }
  redrawPending = true;
  if (mainWindow != nullptr && mainWindow->shown()) InvalidateWindow(mainWindow);
  Fl::add_timeout(0.01, RedrawTimer, this);
}

void DialogMain::RedrawTimer(void* controller) {
  auto* self = static_cast<DialogMain*>(controller);
  if (!self->redrawPending) return;
  if (self->mainWindow != nullptr && self->mainWindow->visible_r() &&
      self->mainWindow->active_r()) {
    self->mainWindow->redraw();
  }
  self->redrawPending = false;
}

void DialogMain::StartupLoadTimer(void* controller) {
  auto* self = static_cast<DialogMain*>(controller);
  Fl::remove_timeout(StartupLoadTimer, controller);
  if (self->startupPending) {
    self->startupPending = false;
    const std::string path = self->startupPath;  // the load may change the texts
    self->LoadFile(path.c_str());
    self->startupPath.clear();
  }
  if (self->mainWindow != nullptr) self->mainWindow->activate();
}
