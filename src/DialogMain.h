// The application controller: owns the main window and every control in it, the hidden log
// window, the level-readout popup, the 16-bit image store and its 8-bit conversion on the way
// to the viewer, and listens to the image viewer. There is one per process; it is never
// deleted while the program runs (the windows are deleted by the close handling, not by the
// destructor).
//
// Threads: everything here runs on the UI thread except ExportWorker, which touches controls
// only between Fl::lock() and Fl::unlock() and then calls Fl::awake(), and the reading half of
// a load, which runs on the load worker, touches nothing of the controller but its own result
// and hands that over by Fl::awake(). The viewer's tiles are computed by its own workers. Every
// export is counted from its start until the UI thread has joined its worker, every load until
// its result has been taken or the load has been given up; a close request cancels them and
// waits for the count to reach 0 and for the viewer's frame, so the windows and the controller
// outlive every worker that uses them. A load given up (cancelled) whose reading cannot stop at
// once is left to finish on its own thread with its result thrown away: it uses nothing but
// what it holds itself.
// Most members are public so that the in-process tests drive the real controller; the
// controls are those of its MainControls part, built row by row in MainWindow.cpp. The
// construction and start-up steps, the settings file's reading and writing, the workers and
// the scheduled timeouts are private: the tests read their state through the accessors.
//
// Each declaration names the source file that defines it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "Fl_ImageViewer.h"
#include "Imaging.h"
#include "MainControls.h"
#include "Platform.h"
#include "RAWProcessor.h"
#include "RawLayoutDialog.h"
#include "ShellConstants.h"

class Fl_Widget;

// The folder of the program file, ProgramFolderOf(argv[0]). Holds the settings file and is
// where the file choosers open while it is writable (see DialogMain::SettingsBesideProgram).
// Set once by the DialogMain constructor. (DialogMain.cpp)
extern std::string programFolder;
// The folder of the program started as `programPath`, up to and including its last '/': the
// path's own folder, or the running executable's when the path is a bare name (found
// through PATH). Empty for null or when the executable cannot be found.
std::string ProgramFolderOf(const char* programPath);

// Millisecond wall-clock timing of one piece of work: Start, Stop, then ElapsedMs.
// (DialogMain.cpp)
struct Stopwatch {
  uint64_t startMs = 0;  // seconds * 1000 + microseconds / 1000, 0 = not started
  uint64_t stopMs = 0;
  void Start();
  void Stop();
  // stop - start when started and start < stop, else 0.
  long ElapsedMs() const;
};

// The family of the toolkit's free font, in which the labels and tooltips are drawn.
inline constexpr const char* kWindowFontFamily = "Tahoma";
// Makes kWindowFontFamily known to this process's font configuration when the system has no
// such family, from the metric-compatible copy in Debian's fonts-wine. True when the family
// is available afterwards. (WindowFont.cpp)
bool ProvideWindowFont();

// Start-up helpers of the entry function. (DialogMain.cpp)
// Fonts (ProvideWindowFont first), window class, tooltip colours, the toolkit scheme and the
// guard on the open menus' keys (GuardMenuKeys).
void SetupLook();
// The locale name chosen for a system language identifier (its low 8 bits count):
// "japanese", "korean", "chinese" or "C".
const char* LocaleNameForLanguage(unsigned languageId);
// Sets the process locale for the system language; keeps "C" when the system does not
// know the chosen locale. Returns the name that was asked for.
const char* SetLocaleByLanguage();
// "Pellbrook' Vantiq Image Viewer (w/FLTK&PTHREAD) v0.7.12.232" plus the instruction sets
// of this build in brackets.
std::string ProgramTitle();
// The instruction sets this build was compiled for, each name preceded by one blank.
const char* CpuFeatureList();
// The maker's notice: the product, its maker and the libraries it uses (several lines).
const char* MakerNotice();

class DialogMain : public Fl_ImageViewerNotifier, public MainControls {
public:
  // Builds everything and shows the main window before returning. argv[0] is the program's
  // path (gives programFolder); argv must outlive the controller. (DialogMain.cpp)
  DialogMain(int argc, char** argv);
  // Runs the event loop until every worker has ended, then removes its pending timeouts and
  // deletes processor; the windows are deleted by the close handling. (DialogMain.cpp)
  virtual ~DialogMain();

  DialogMain(const DialogMain&) = delete;
  DialogMain& operator=(const DialogMain&) = delete;

  // ---- viewer notifications (Notifications.cpp) ----
  void OnRightClick(int x, int y) override;
  void OnZoomChanged(float zoom) override;
  void OnPanning(int ox, int oy) override;
  void OnMouseMove(int x, int y) override;
  void OnMeasure(int x1, int y1, int x2, int y2, bool done) override;
  void OnDropFile(const char* text) override;
  void OnClipboardCopied(ClipboardCopy result, int width, int height) override;
  void OnKeyPressed(int key, int shift, int ctrl, int alt) override;
  void OnMouseWheel(int dx, int dy) override;
  // The zoom's tiles are all in view: zoomBusy ends. (Display.cpp)
  void OnFrameReady() override;
  // Steps through the frames of a multi-frame DICOM image (StepFrame); false for any other.
  bool OnPageKey(int step) override;

  // ---- controller services (DialogMain.cpp) ----
  // Appends text to the log buffer and keeps the newest line in view. A call made while
  // another append runs is skipped, so callers need not test appendInProgress themselves.
  void AppendLog(const char* text);
  // Empties the log buffer.
  void ClearLog();
  // Schedules a redraw of the main window through a one-shot RedrawTimer timeout.
  void RequestRedraw();
  // Loads startupPath through the route its name or content asks for (LoadFile) and
  // activates the main window.
  static void StartupLoadTimer(void* controller);

  // ---- dispatch (MainWindow.cpp) ----
  // Callback of every control, menu entry and window: DispatchWidget(source) unless either
  // argument is null.
  static void WidgetCallback(Fl_Widget* source, void* controller);
  // Runs the action of the first control that matches source; others are ignored.
  void DispatchWidget(Fl_Widget* source);

  // ---- close and cancel (MainWindow.cpp) ----
  // The close request of the main window (its close box, or Escape while no task runs):
  // cancels the task under way (CancelTask), then saves the settings and deletes the level
  // popup, the log window and the main window, at once when no worker that uses them runs.
  // Otherwise the controls stay blocked under the overlay, which keeps its text, and the close
  // happens when the last such worker has ended (an export at its next strip or block, a
  // conversion at its next block).
  void CloseWindows();
  // The Cancel button and Escape while a task runs: the load or conversion under way is given
  // up at once (the window shows what it showed before: image, title and log unchanged), and
  // an export stops at its next strip or block, leaving the old file untouched and no
  // temporary. Nothing happens when no task runs.
  void CancelTask();
  // A load, a conversion or an export runs.
  bool TaskRunning() const;

  // ---- settings (Settings.cpp) ----
  // True while programFolder is writable (a build tree or a portable copy): the settings
  // file lives there. Otherwise, and also when programFolder is <prefix>/bin/ with the
  // desktop entry in <prefix>/share/applications/, the program counts as installed.
  static bool SettingsBesideProgram();
  // programFolder + "Quorvel.ini" beside the program, else
  // $XDG_CONFIG_HOME/quorvel/Quorvel.ini (~/.config/quorvel/ when that is unset).
  static std::string SettingsPath();
  // The folder in which the file choosers open, ending with '/': programFolder beside the
  // program; for an installed program the folder of the image on display, else the stored
  // lastFolder, else the home folder (each only while it is a folder).
  std::string ChooserFolder() const;

  // ---- display pipeline (Display.cpp) ----
  void UpdateImageInfo();
  void UpdateHistogram();
  // The picture of the store (windowed or full range) for the viewer, then the zoom. A load
  // shows its image at once (first stage here); any other change of the picture converts on
  // the load worker, as a load of its own (RunLoad: the window repaints, input waits), and
  // the picture goes over to the viewer when it is done.
  void RenderImage(bool windowed);
  // The conversion (windowed or full range) into grayBytes, which then go over to the viewer
  // as its gray picture (HandOverPicture). False, with pictureCurrent cleared and the viewer's
  // pictures kept, when the conversion gave no bytes or the memory for the picture could not
  // be had (then displayOutOfMemory is set, else cleared). The conversion a load made ahead on
  // its worker is taken instead when it was made of this store with these settings.
  bool FirstStage(bool windowed);
  // The conversion into out, reusing its storage; false when the memory for it could not be
  // had (out then holds nothing). Touches nothing of the controller: any thread. progress
  // (may be null) follows it block by block and may stop it (out then holds nothing).
  static bool ConvertInto(RAWProcessor& store, const GraySettings& settings,
                          std::vector<uint8_t>& out, TaskProgress* progress = nullptr);
  // The hand-over half of the first stage: grayBytes to the viewer, or nothing when the
  // conversion gave none or displayOutOfMemory is set.
  bool HandOverPicture();
  // Puts a freshly loaded store (owned from now on) in place of the processor, with the DICOM
  // file and frame it holds (null and 0 for a RAW image), and shows it with show(). When the
  // memory for showing it cannot be had, the new store goes, the previous one (perhaps none)
  // comes back with its file and frame, level window, inversion, threshold mode and height
  // field and is shown again, and false is returned; else the previous store goes.
  bool ShowNewImage(RAWProcessor* incoming, std::shared_ptr<const ImageSource> file,
                    uint32_t frame, const std::function<void()>& show);
  // ShowNewImage for what a load read from path (the file and frame null and 0 for a RAW
  // image): path then becomes currentPath; when the memory for showing it could not be had,
  // result says so and the "Load Failure:" box names path.
  void ShowLoadedImage(const std::string& path, std::unique_ptr<RAWProcessor> incoming,
                       std::shared_ptr<const ImageSource> file, uint32_t frame, LoadResult& result,
                       const std::function<void()>& show);
  void RenderThreshold();
  // Checks the zoom value and hands it and the kernel to the viewer (reached through
  // DispatchWidget); zoomBusy lasts until the viewer has every tile in view.
  void ApplyZoom();
  // The width and height fields show the viewer's display image size.
  void ShowDisplaySize();

  // ---- loading (Loading.cpp) ----
  // path null: the file chooser (its filter lists every format), then LoadFile with the name
  // chosen (nothing when it is cancelled); else LoadFile. Also during a load (the overlay's
  // Load File, Ctrl+O), which the file chosen then replaces.
  void LoadImageFile(const char* path);
  // The one loading route, for a name from the command line, a drop or the chooser: the path
  // prepared, the file opened through the format table (FindFormat) with the RAW layout of the
  // controls and its first frame read on the load worker, then shown as the file asks
  // (ShowFromStart). A failure gets the "Load Failure:" box with its cause; the previous image,
  // title and log stay (a RAW failure shows that image afresh). An empty path gets "No image
  // selected."; a load asked for while one runs gives that one up (CancelTask) and starts.
  // The controls' layout gives way to the layout remembered for the file's size, when there is
  // one (the log says so); when the layout guess fits the file clearly better than the layout
  // read with (BetterRawLayout, on the load worker), the layout notice offers the guess. The
  // notice of the previous load goes when a load starts.
  void LoadFile(const char* path);
  // The same with that RAW layout instead of the controls' or a remembered one (a layout the
  // user chose or accepted), which is then remembered for files of the size with the pixel
  // pitch (mm, 0 when unknown); files of other formats and RAW files with our sidecar do not
  // use it.
  void LoadFile(const char* path, const RawLayout& layout, double pixelPitchMm = 0.0);
  // Route choice for dropped text: its first line goes to LoadFile.
  void LoadDroppedFile(const char* text);
  // The RAW layout the controls and settings give: the height field (an empty field, a word or
  // a height below 1 mean kDefaultRawHeight), SWAP and SINGLEBYTE.
  RawLayout RawLayoutOfControls() const;
  // An image shown from its start as its view asks: threshold mode through the file's window,
  // or full range with the automatic window and the INVERT setting where the view leaves the
  // inversion to it.
  void ShowFromStart(const ImageView& view);
  // Path preparation of every load: a "file://" URI loses the scheme, its line
  // ending and its %XX escapes (%00 stays as written); a valid multi-byte UTF-8 path gets
  // the code-page conversion (the bytes stay, the system encoding being UTF-8). convertFirst
  // selects the order of the two steps; *converted (may be null) tells whether the
  // conversion ran. A null path gives the empty text.
  std::string PreparePath(const char* path, bool convertFirst, bool* converted);
  // The "Load Failure:" box: "Failed to load file:" + path + "\n" + cause + "\n" (no cause
  // line when cause is empty), the path cut so that the whole text stays within 511
  // characters.
  void ReportLoadFailure(const std::string& path, const std::string& cause);

  // ---- level-window and zoom controls (LevelControls.cpp) ----
  void ToggleThreshold();
  void ApplyHeight();
  void PickLevel();
  // field: widthField or heightField.
  void ZoomFromSize(Fl_Int_Input* field);
  // mode 0: fit width, 1: 1:1.
  void FitView(int mode);

  // ---- the list of keys (KeyHelp.cpp) ----
  // Shows the window listing every key and gesture (F1, the Keys button), built once.
  void ShowKeyHelp();
  // Its lines, in the list's format codes: a heading, or the keys and a tab before what they do.
  static std::vector<std::string> KeyHelpLines();

  // ---- frames (Frames.cpp) ----
  // Shows the frame `step` frames on from the one on display, with the same level window,
  // inversion and threshold mode; at the first or last frame nothing happens. A frame that
  // cannot be loaded gets the "Load Failure:" box and the frame on display stays; one whose
  // data does not decode is shown black and named in the log and the title. True when the
  // image has several frames (the key is then used), false otherwise.
  bool StepFrame(int step);
  // W and the window button: the file's next window (of source->Views(), round to the first),
  // named in the log and the title. False when the file offers one window or the window is
  // busy.
  bool StepWindow();
  // The title: currentPath, " [frame k/n]" for a multi-frame image (with ", shown black:" and
  // the reason for a frame that does not decode), then windowTitle. Unchanged before the first
  // image.
  void ShowTitle();
  // What the user reads after a level's number: " = " and the modality value it stands for
  // when that differs from the level (" = -24 HU"), else nothing.
  std::string LevelValueText(int level) const;

  // ---- RAW layouts (LayoutChoice.cpp) ----
  // The RAW layout dialog for the RAW file on display (nothing without one, or while a load
  // runs or the controls are blocked), filled in with the layout remembered for its size, else
  // the best guess, else the layout it was read with. OK reopens the file with the dialog's
  // layout and pixel pitch (LoadFile with a layout). Ctrl+L and the layout button.
  void OpenLayoutDialog();
  // The layout the notice offers, reopened (LoadFile with a layout); nothing when no notice
  // is shown or a load runs. L and the notice's button.
  void AcceptLayoutNotice();
  // The notice's text for a guessed layout: "Looks like 640 x 512 u16 — press L to reopen with
  // it".
  static std::string LayoutNoticeText(const RawLayout& layout, uint64_t size);
  // True when the image on display comes from the RAW row of the format table.
  bool ShowsRawImage() const;

  // ---- export (Export.cpp) ----
  // Starts the export of the picked export menu entry on the export worker; without an
  // image to save (nothing loaded, no whole row) it is refused with a box instead.
  void StartExport();
  static void* ExportWorker(void* controller);
  // End of every export, on the worker: overlay hidden, controls usable again (unless a
  // close is waiting for the worker).
  void FinishExport();

  // ---- state ----
  RAWProcessor* processor = nullptr;  // owned, created at the first load
  // What the last RAW load found out about its file's layout; empty for other images.
  struct RawLayoutFindings {
    uint64_t fileSize = 0;
    std::vector<RawLayoutGuess> guesses;  // best first
    bool readAsGiven = false;  // read with every field of the layout it was given
    bool remembered = false;   // read with the layout remembered for its size
    bool offered = false;      // the guess fits clearly better: `better` is offered
    RawLayoutGuess better;
  };
  RawLayoutFindings rawFindings;
  // Made at its first use, deleted with the windows.
  std::unique_ptr<RawLayoutDialog> layoutDialog;
  // The opened file whose frame the processor holds, for its other frames and the meaning of
  // its levels; null before the first image.
  std::shared_ptr<const ImageSource> source;
  uint32_t frameIndex = 0;  // the frame of source on display, from 0
  std::string frameProblem;  // why that frame is shown black instead; "" for a decoded frame
  LevelWindow levelWindow{};
  // The file's own window when it is a curve (ImageView::grays), shown while levelWindow is
  // still fileWindow; null otherwise.
  std::shared_ptr<const std::vector<uint8_t>> fileGrays;
  LevelWindow fileWindow{};
  uint32_t windowIndex = 0;  // of source->Views(), the one last stepped to
  std::string windowTitle;   // " [window 2/3: LUNG]" once stepped, "" before
  bool loading = false;
  bool invert = false;
  bool zoomBusy = false;
  int32_t rawHeight = -1;
  // As read from the settings file; the placement is then fitted to the screen.
  AppSettings settings;
  std::string startupPath;
  std::string currentPath;
  // The last first stage gave the viewer a picture; false after a conversion that gave none,
  // until the next one that does (zooms wait for it).
  bool pictureCurrent = false;
  char cellTexts[kReadoutCells][16] = {};  // level-readout cell labels

  // Set while AppendLog runs (process-wide).
  static bool appendInProgress;

  // ---- what the tests read of the background work and the scheduling ----
  int WorkersRunning() const { return workersRunning; }
  bool RedrawPending() const { return redrawPending; }
  bool StartupPending() const { return startupPending; }
  // The thread the loads read on; a test may hold it with a job of its own.
  SerialWorker& LoadWorker() { return loadWorker; }
  // The busy overlay is up (false once the windows are gone); BusyText is what it says,
  // ProgressText the line below it ("42 %", "" before the task has told how far it is).
  // (MainWindow.cpp)
  bool BusyShown() const;
  const char* BusyText() const;
  const char* ProgressText() const;
  // Loads given up whose jobs still run on threads of their own, in the whole process. The
  // entry function does not wait for them when the windows have gone. (DialogMain.cpp)
  static int JobsLeftRunning();
  // How far the load or export under way has come, 0..1000; 0 when none runs. (DialogMain.cpp)
  uint32_t TaskPermille() const;

private:
  // ---- timeouts (DialogMain.cpp) ----
  // Redraws the main window when a RequestRedraw is pending.
  static void RedrawTimer(void* controller);

  // ---- background workers (DialogMain.cpp) ----
  // Starts body(this) on a new thread, stored in *handle and counted in workersRunning until
  // it has ended; false (nothing counted) when the thread cannot be started. UI thread.
  bool StartWorker(void* (*body)(void*), pthread_t* handle);
  // The last step of every worker, on its own thread: hands it to the UI thread, which joins
  // it (WorkerEnded). Nothing of the controller may be touched afterwards.
  void WorkerEnding();
  // Wake-up callback behind WorkerEnding: joins the thread, and when it was the last one
  // and a close was requested meanwhile, closes the windows now.
  static void WorkerEnded(void* record);
  // One worker or load fewer; when it was the last and a close was requested meanwhile, the
  // windows close now.
  void CountWorkEnded();

  // ---- loads (DialogMain.cpp) ----
  // A load under way: its job's progress and its UI-thread half. (DialogMain.cpp)
  struct LoadTask;
  // Runs read (work that touches nothing of the controller but what read itself holds: a
  // file's reading and its 8-bit conversion; or, readsStore set, a new picture of the image on
  // display, which reads the processor) on the load worker with the task's progress, then
  // finish on the UI thread.
  // From the call until finish has run or the load is given up, `loading` is set, the cursor
  // waits and input to the windows is dropped (but for drops, Escape and the Cancel button),
  // and after finish the cursor and the title are set afresh. Once the load has run for
  // kLoadBusyDelay the busy overlay says so, with the progress; the window goes on repainting
  // throughout. A close requested meanwhile skips finish. Without a thread both run here at
  // once.
  void RunLoad(std::function<void(TaskProgress*)> read, std::function<void()> finish,
               bool readsStore = false);
  static void ShowLoadBusy(void* controller);
  // CancelTask's half for the load under way: finish is dropped and the window goes on at
  // once. A job that reads the store stays counted until it ends (at its next block); any
  // other is forgotten, and when it has not ended its thread is left to it (the worker
  // detached) so that the next load does not wait behind it.
  void GiveUpLoad();
  // The overlay's progress line, every tenth of a second while the overlay is up.
  static void ProgressTimer(void* controller);

  // Runs release, which frees what it holds (its captures go with it), on the load worker:
  // giving gigabytes back to the system keeps a thread busy for a good part of a second.
  // After the jobs already queued, before any posted later; here at once without a thread.
  void FreeOnWorker(std::function<void()> release);
  // Wake-up callback of a load's end: data is a heap copy of the task's pointer. A task given
  // up is only counted off (when still counted).
  static void LoadFinished(void* task);
  // The 8-bit conversion a load makes of its store on the worker, for the first stage of
  // that image. Empty bytes when it gave none or lacked memory: the first stage then converts
  // and reports as usual.
  struct PreparedGray {
    const RAWProcessor* of = nullptr;
    GraySettings settings;
    std::vector<uint8_t> bytes;
  };
  static PreparedGray ConvertAhead(RAWProcessor& store, const GraySettings& settings);
  // Both LoadFiles: chosen is the layout given, null for the controls'. (Loading.cpp)
  void LoadWithLayout(const char* path, const RememberedLayout* chosen);
  // The UI-thread half of LoadFile: what the worker read (format: the row it was read with)
  // shown, or its failure reported. findings: what the worker found of a RAW file's layout;
  // chosen: the layout it was asked to read with (null: none), remembered once the image is
  // shown. (Loading.cpp)
  void ShowReadImage(const std::string& path, const ImageFormat& format,
                     std::shared_ptr<const ImageSource> source,
                     std::unique_ptr<RAWProcessor> incoming, LoadResult& result,
                     const Stopwatch& watch, PreparedGray gray, RawLayoutFindings findings,
                     const RememberedLayout* chosen);
  // The findings' news after a shown RAW load: the layout button, the log's lines, the
  // memory, the notice. (LayoutChoice.cpp)
  void ReportRawLayout(const RememberedLayout* chosen);
  // How the first stage converts now.
  GraySettings CurrentGraySettings(bool windowed) const;
  // RenderImage's conversion on the load worker and its hand-over. (Display.cpp)
  void RenderOnWorker(bool windowed);
  // "## Image process time took N ms." in the log. (Display.cpp)
  void LogRenderTime(const Stopwatch& watch);

  // ---- window construction, close and busy overlay (MainWindow.cpp) ----
  void BuildMainWindow();
  void BuildLogWindow();
  void BuildLevelPopup();
  // The closing itself: settings saved, windows deleted, control pointers cleared.
  void DestroyWindows();
  // The busy overlay over the whole main window: the controls under it take no input while
  // it is shown. ShowBusy gives it text (null keeps the text it has); HideBusy hides it, gives
  // it back kCalculatingText and makes the controls usable again. UI thread, or a worker
  // holding the toolkit lock.
  void ShowBusy(const char* text);
  void HideBusy();

  // ---- start-up steps (DialogMain.cpp) ----
  void ReadCommandLine();
  // Fits the stored placement to the screen's work area (FitPlacement), moves and sizes the
  // main window, shows it.
  void PlaceWindows();
  void SetWindowIcons();

  // ---- settings file (Settings.cpp) ----
  // Reads every key of the settings file into `settings`, and sets rawHeight.
  void LoadSettings();
  // Writes the placement, HEIGHT, ROTATE and INVERT keys, and for an installed program
  // LASTFOLDER (creating its configuration folder); fails silently.
  void SaveSettings();

  // ---- state of the start-up, the timeouts and the workers ----
  // The command line as main() gave it.
  int argCount = 0;
  char** argList = nullptr;
  int32_t commandLineHeight = 0;  // from "-h", 0 when not given
  bool startupPending = false;    // a file of the command line waits for StartupLoadTimer
  bool redrawPending = false;     // a RedrawTimer is scheduled
  bool displayOutOfMemory = false;  // the last first stage lacked memory for its picture
  // Output of a conversion until the viewer takes it; then the storage it gave back from the
  // picture before, for the next conversion.
  std::vector<uint8_t> grayBytes;
  // Moved in by a load's finish, taken by the first stage after it, dropped when it ends.
  PreparedGray preparedGray;
  std::shared_ptr<LoadTask> loadTask;  // the load under way, null when none
  // Given-up loads whose jobs read the store and are still counted; while there are any the
  // worker is not detached, so that nothing queued after them frees that store early.
  int storeReaders = 0;
  SerialWorker loadWorker;
  int32_t exportKind = 0;  // 0 PNG, 1 RAW, 2 TIFF
  pthread_t exportThread{};
  // The export under way's progress and cancel, from StartExport to FinishExport.
  std::shared_ptr<TaskProgress> exportProgress;
  int workersRunning = 0;  // started and not yet joined; UI thread only
  // Set by a close request that waits for workers; workers read it without the lock.
  std::atomic<bool> closeRequested{false};
};
