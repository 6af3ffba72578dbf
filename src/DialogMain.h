// The application controller: owns the main window and every control in it, the hidden log
// window, the level-readout popup, the 16-bit image store and its 8-bit conversion on the way
// to the viewer, and listens to the image viewer. There is one per process; it is never
// deleted while the program runs (the windows are deleted by the close handling, not by the
// destructor).
//
// Threads: everything here runs on the UI thread except ExportWorker, which touches controls
// only between Fl::lock() and Fl::unlock() and then calls Fl::awake(). The viewer's tiles are
// computed by its own workers. Every export worker is counted from its start until the UI
// thread has joined it; a close request waits for the count to reach 0 and for the viewer's
// frame, so the windows and the controller outlive every worker.
// Members are public so that the in-process tests drive the real controller.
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

#include "Fl_ImageViewer.h"
#include "Imaging.h"
#include "RAWProcessor.h"

class Fl_Box;
class Fl_Button;
class Fl_Choice;
class Fl_Double_Window;
class Fl_Group;
class Fl_HistogramDrawer;
class Fl_Input;
class Fl_Int_Input;
class Fl_Light_Button;
class Fl_Menu_Button;
class Fl_Spinner;
class Fl_Text_Buffer;
class Fl_Text_Display;
class Fl_TransBox;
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

// A colour the settings file may supply; `present` is false when the key was missing or empty.
struct StoredColor {
  uint32_t value = 0;  // FLTK colour: palette index or 0xRRGGBB00
  bool present = false;
};

// The family of the toolkit's free font, in which the labels and tooltips are drawn.
inline constexpr const char* kWindowFontFamily = "Tahoma";
// Makes kWindowFontFamily known to this process's font configuration when the system has no
// such family, from the metric-compatible copy in Debian's fonts-wine. True when the family
// is available afterwards. (WindowFont.cpp)
bool ProvideWindowFont();

// Start-up helpers of the entry function. (DialogMain.cpp)
// Fonts (ProvideWindowFont first), window class, tooltip colours and the toolkit scheme.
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

class DialogMain : public Fl_ImageViewerNotifier {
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
  static void RedrawTimer(void* controller);
  // Loads startupPath through the route its name or content asks for (LoadFile) and
  // activates the main window.
  static void StartupLoadTimer(void* controller);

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

  // ---- dispatch (MainWindow.cpp) ----
  // Callback of every control, menu entry and window: DispatchWidget(source) unless either
  // argument is null.
  static void WidgetCallback(Fl_Widget* source, void* controller);
  // Runs the action of the first control that matches source; others are ignored.
  void DispatchWidget(Fl_Widget* source);

  // ---- window construction and close (MainWindow.cpp) ----
  void BuildMainWindow();
  void BuildLogWindow();
  void BuildLevelPopup();
  // The close request of the main window (its close box, Escape): saves the settings and
  // deletes the level popup, the log window and the main window, at once when no worker
  // runs. Otherwise the controls stay blocked under the overlay, which keeps its text, and
  // the close happens when the last worker has ended.
  void CloseWindows();
  // The closing itself: settings saved, windows deleted, control pointers cleared.
  void DestroyWindows();

  // ---- start-up steps (DialogMain.cpp) ----
  void ReadCommandLine();
  // Raises the stored size to the minimum, moves and sizes the main window, shows it.
  void PlaceWindows();
  void SetWindowIcons();

  // ---- settings (Settings.cpp) ----
  // Reads every key of the settings file into the fields below.
  void LoadSettings();
  // Writes the placement, HEIGHT, ROTATE and INVERT keys, and for an installed program
  // LASTFOLDER (creating its configuration folder); fails silently.
  void SaveSettings();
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
  void RenderImage(bool windowed);
  // The conversion (windowed or full range) into grayBytes, which then go over to the viewer
  // as its gray picture. False, with pictureCurrent cleared and the viewer's pictures kept,
  // when the conversion gave no bytes or the memory for the picture could not be had (then
  // displayOutOfMemory is set, else cleared).
  bool FirstStage(bool windowed);
  // Puts a freshly loaded store (owned from now on) in place of the processor, with the DICOM
  // file and frame it holds (null and 0 for a RAW image), and shows it with show(). When the
  // memory for showing it cannot be had, the new store goes, the previous one (perhaps none)
  // comes back with its file and frame, level window, inversion, threshold mode and height
  // field and is shown again, and false is returned; else the previous store goes.
  bool ShowNewImage(RAWProcessor* incoming, std::shared_ptr<const DicomFile> file,
                    uint32_t frame, const std::function<void()>& show);
  void RenderThreshold();
  // Checks the zoom value and hands it and the kernel to the viewer (reached through
  // DispatchWidget); zoomBusy lasts until the viewer has every tile in view.
  void ApplyZoom();
  // The width and height fields show the viewer's display image size.
  void ShowDisplaySize();

  // ---- RAW loading (RawLoading.cpp) ----
  // path null: the file chooser. Problems are reported by message boxes.
  void LoadImageFile(const char* path);
  // Path preparation shared by both routes: a "file://" URI loses the scheme, its line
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

  // ---- DICOM loading, frames and route choice (DicomLoading.cpp) ----
  // Shows the first frame of a DICOM file through the window it asks for; a file that gives
  // no picture gets the "Load Failure:" box with its cause, and the previous image, title and
  // log stay.
  void LoadDicomFile(const char* path);
  // Route choice for a name from the command line, a drop or the chooser: the DICOM route
  // when TakesDicomRoute says so (after the path preparation), else the RAW one.
  void LoadFile(const char* path);
  // Route choice for dropped text: its first line goes to LoadFile.
  void LoadDroppedFile(const char* text);
  // Shows the frame `step` frames on from the one on display, with the same level window,
  // inversion and threshold mode; at the first or last frame nothing happens. A frame that
  // does not decode gets the "Load Failure:" box and the frame on display stays. True when the
  // image has several frames (the key is then used), false otherwise.
  bool StepFrame(int step);
  // The title: currentPath, and " [frame k/n]" for a multi-frame image. Unchanged before the
  // first image.
  void ShowTitle();
  // What the user reads after a level's number: " = " and the modality value it stands for
  // when that differs from the level (" = -24 HU"), else nothing.
  std::string LevelValueText(int level) const;

  // ---- export (Export.cpp) ----
  // Starts the export of the picked export menu entry on the export worker; without an
  // image to save (nothing loaded, no whole row) it is refused with a box instead.
  void StartExport();
  static void* ExportWorker(void* controller);
  // End of every export, on the worker: overlay hidden, controls usable again (unless a
  // close is waiting for the worker).
  void FinishExport();

  // ---- state ----
  int argCount = 0;
  char** argList = nullptr;
  bool redrawPending = false;
  RAWProcessor* processor = nullptr;  // owned, created at the first load
  // The DICOM file whose frame the processor holds, for its other frames and the meaning of
  // its levels; null for a RAW image.
  std::shared_ptr<const DicomFile> dicomFile;
  uint32_t frameIndex = 0;  // the frame of dicomFile on display, from 0
  LevelWindow levelWindow{};
  bool loading = false;
  bool startupPending = false;
  bool invert = false;
  bool zoomBusy = false;
  bool displayOutOfMemory = false;  // the last first stage lacked memory for its picture
  int32_t rawHeight = -1;
  int32_t commandLineHeight = 0;  // from "-h", 0 when not given
  // Stored placement of the main window.
  int32_t windowX = 20;
  int32_t windowY = 30;
  int32_t windowW = 0;
  int32_t windowH = 0;
  // RAW options from the settings.
  int32_t rotateCode = 0;  // kept and written back unchanged
  bool optInvert = true;
  bool optSwap = false;
  bool optSingleByte = false;
  StoredColor navigatorColor;   // IV_MINIMAP
  StoredColor histogramColor;   // HG_1
  StoredColor barColor;         // HG_2
  StoredColor windowColor;      // HG_3
  StoredColor windowBarColor;   // HG_4
  std::string lastFolder;       // LASTFOLDER: where an installed program's choosers open
  int32_t exportKind = 0;  // 0 PNG, 1 RAW
  pthread_t exportThread{};
  int workersRunning = 0;  // started and not yet joined; UI thread only
  // Set by a close request that waits for workers; workers read it without the lock.
  std::atomic<bool> closeRequested{false};
  std::string startupPath;
  std::string currentPath;
  // The last first stage gave the viewer a picture; false after a conversion that gave none,
  // until the next one that does (zooms wait for it).
  bool pictureCurrent = false;
  // Output of a conversion until the viewer takes it; then the storage it gave back from the
  // picture before, for the next conversion.
  std::vector<uint8_t> grayBytes;
  char cellTexts[248][16] = {};        // level-readout cell labels; 247 used

  // Set while AppendLog runs (process-wide).
  static bool appendInProgress;

  // ---- controls (created by BuildMainWindow / BuildLogWindow / BuildLevelPopup) ----
  Fl_Double_Window* mainWindow = nullptr;
  Fl_Group* mainGroup = nullptr;
  Fl_Group* viewGroup = nullptr;
  Fl_ImageViewer* viewer = nullptr;
  Fl_Group* bottomGroup = nullptr;
  Fl_Group* toolRow = nullptr;
  Fl_Group* thresholdGroup = nullptr;
  Fl_Light_Button* thresholdButton = nullptr;
  Fl_Group* zoomGroup = nullptr;
  Fl_Spinner* zoomField = nullptr;
  Fl_Int_Input* widthField = nullptr;
  Fl_Int_Input* heightField = nullptr;
  Fl_Group* toolSpacer = nullptr;
  Fl_Group* fitGroup = nullptr;
  Fl_Button* fitWidthButton = nullptr;
  Fl_Button* oneToOneButton = nullptr;
  Fl_Choice* resizeChoice = nullptr;
  Fl_Group* histogramRow = nullptr;
  Fl_HistogramDrawer* histogram = nullptr;
  Fl_Group* footerRow = nullptr;
  Fl_Group* pixelGroup = nullptr;
  Fl_Input* pixelSizeField = nullptr;
  Fl_Input* rawHeightField = nullptr;
  Fl_Group* noticeArea = nullptr;
  Fl_Box* noticeBox = nullptr;
  Fl_Group* buttonGroup = nullptr;
  Fl_Button* loadButton = nullptr;
  Fl_Menu_Button* exportMenu = nullptr;  // entry 0: PNG, entry 1: RAW
  Fl_Group* overlayGroup = nullptr;
  Fl_TransBox* overlayBox = nullptr;

  Fl_Double_Window* logWindow = nullptr;
  Fl_Text_Display* logDisplay = nullptr;
  Fl_Text_Buffer* logBuffer = nullptr;

  Fl_Double_Window* levelPopup = nullptr;
  Fl_Box* levelCells[247] = {};  // row by row; index 123 is the centre
  Fl_Button* popupCloseButton = nullptr;
  Fl_Box* popupInfoBox = nullptr;
};
