// The three windows of the shell, every control in them, and the one dispatcher behind them.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>

#include <functional>
#include <string>
#include <utility>

#include "DialogMain.h"
#include "Fl_HistogramDrawer.h"
#include "Fl_NoticeBar.h"
#include "Fl_TransBox.h"
#include "Imaging.h"
#include "PlatformUi.h"
#include "RawLayoutDialog.h"

namespace {

// Builds the main, log and level popup windows, routes their callbacks and takes them down again.
// The builders fill in the MainControls base of DialogMain, so the dispatcher and the other
// methods reach the widgets through the same pointers. FLTK hands each event to WidgetCallback
// with the controller as user data, and DispatchWidget picks the action by comparing the source
// with those pointers. ShowBusy and HideBusy block and free the main group around long work.
// CloseWindows destroys the windows at once only while no worker runs, and DestroyWindows leaves
// the control pointers null.
constexpr Fl_Color kDark = 0x44444400;
// An Fl_Color holds red, green and blue in its upper three bytes; the zero low byte marks a true
// colour rather than a palette index.
constexpr Fl_Color kLightText = 0xaaaaaa00;

// A group that paints a flat dark band behind its children.
Fl_Group* DarkBand(int x, int y, int w, int h) {
  // The Fl_Group constructor makes the new group current, so widgets created next become its
  // children until the caller calls end().
  auto* group = new Fl_Group(x, y, w, h);
  group->box(FL_FLAT_BOX);
  group->color(kDark);
  return group;
}

// The common look of the flat buttons of the tool and footer rows.
void DarkButton(Fl_Widget* button, const char* tooltip) {
  button->box(FL_THIN_UP_BOX);
  button->color(kDark);
  button->labelcolor(kLightText);
  // Sets the shared size only; a button that needs another one must set it after this call, as the
  // fit-width button does.
  button->labelsize(11);
  button->tooltip(tooltip);
}

// The dark text fields with light text of the size fields and the RAW height field.
template <typename Field>
void DarkField(Field* field, const char* value) {
  field->box(FL_THIN_DOWN_BOX);
  field->color(FL_BLACK);
  field->labelcolor(kLightText);
  field->labelsize(11);
  field->textcolor(kLightText);
  field->textsize(11);
  field->value(value);
}

// The view row: the image viewer, which tells `notifier` what the user does on it, and the
// layout notice over its bottom edge.
void BuildViewRow(MainControls& c, const AppSettings& s, Fl_ImageViewerNotifier* notifier) {
  c.viewGroup = new Fl_Group(0, 0, 800, 405);
  c.viewer = new Fl_ImageViewer(0, 0, 800, 405);
  c.viewer->color(fl_color_average(kDark, FL_BLACK, 0.67f));
  c.viewer->labelcolor(kLightText);
  c.viewer->labelsize(11);
  c.viewer->notifier(notifier);
  if (s.navigatorColor.present) c.viewer->navigatorcolor(s.navigatorColor.value);
  c.layoutNotice = new Fl_NoticeBar(0, 405 - 26, 800, 26, "Reopen (L)");
  c.layoutNotice->button()->tooltip("Reopens the file with the layout the notice names (L).");
  c.viewGroup->end();
}

// The tool row: threshold button, zoom and size fields, fit buttons, resize method.
void BuildToolRow(MainControls& c) {
  c.toolRow = new Fl_Group(0, 405, 800, 25);
  c.thresholdGroup = DarkBand(0, 405, 75, 25);
  c.thresholdButton = new Fl_Light_Button(5, 410, 70, 20, " Threshold");
  DarkButton(c.thresholdButton, "Enable/Disable threshold render with below histogram.");
  c.thresholdButton->visible_focus(0);
  c.thresholdGroup->end();

  c.zoomGroup = DarkBand(75, 405, 460, 25);
  c.zoomGroup->clip_children(1);
  c.zoomField = new Fl_Spinner(130, 410, 50, 20, "Zoom :");
  c.zoomField->type(FL_FLOAT_INPUT);
  c.zoomField->step(0.05f);
  c.zoomField->format("%3.2f");
  c.zoomField->minimum(0.0);
  c.zoomField->maximum(5.1f);
  c.zoomField->value(1.0);
  c.zoomField->align(FL_ALIGN_LEFT);
  c.zoomField->labelcolor(kLightText);
  c.zoomField->labelsize(11);
  c.zoomField->when(FL_WHEN_RELEASE);
  c.zoomField->visible_focus(0);
  c.zoomField->tooltip("Zoom level, 10% to 500% (0.1 to 5.0).");
  c.zoomField->color(kDark);  // the text field's colour
  c.zoomField->textsize(11);
  c.zoomField->textcolor(kLightText);
  c.zoomField->child(0)->box(FL_THIN_DOWN_BOX);
  for (int i = 1; i <= 2; ++i) {  // the up and down buttons
    Fl_Widget* arrow = c.zoomField->child(i);
    arrow->box(FL_FLAT_BOX);
    arrow->color(kDark);
    arrow->labelcolor(FL_WHITE);
    arrow->visible_focus(0);
  }
  c.widthField = new Fl_Int_Input(270, 410, 50, 20, "Width x Height :");
  DarkField(c.widthField, "0");
  c.heightField = new Fl_Int_Input(340, 410, 50, 20, "x ");
  DarkField(c.heightField, "0");
  c.windowButton = new Fl_Button(394, 410, 44, 20, "Window");
  DarkButton(c.windowButton, "Shows the next of the file's own windows (W).");
  c.windowButton->visible_focus(0);
  c.windowButton->deactivate();  // until a file with several windows is on display
  c.keysButton = new Fl_Button(440, 410, 17, 20, "?");
  DarkButton(c.keysButton, "Lists every key and gesture (F1).");
  c.keysButton->shortcut(FL_F + 1);
  c.keysButton->visible_focus(0);
  c.layoutButton = new Fl_Button(460, 410, 70, 20, "RAW Layout");
  DarkButton(c.layoutButton,
             "Lays the RAW file on display out anew: width, height, header, sample type, byte "
             "order and frames, with a preview (Ctrl+L).");
  c.layoutButton->shortcut(FL_CTRL + 'l');
  c.layoutButton->visible_focus(0);
  c.layoutButton->deactivate();  // until a RAW file is on display
  c.zoomGroup->end();

  c.toolSpacer = DarkBand(535, 405, 10, 25);
  c.toolSpacer->end();

  c.fitGroup = DarkBand(545, 405, 255, 25);
  c.fitWidthButton = new Fl_Button(555, 410, 30, 20, "@<->");
  DarkButton(c.fitWidthButton, "Fit image width to current view.");
  c.fitWidthButton->labelsize(12);
  c.fitWidthButton->visible_focus(0);
  c.oneToOneButton = new Fl_Button(585, 410, 30, 20, "@square");
  DarkButton(c.oneToOneButton, "Fit image to 1:1 original scale.");
  c.oneToOneButton->visible_focus(0);
  c.resizeChoice = new Fl_Choice(700, 410, 95, 20, "Resize Method:");
  c.resizeChoice->box(FL_THIN_DOWN_BOX);
  c.resizeChoice->color(kDark);
  c.resizeChoice->labelcolor(kLightText);
  c.resizeChoice->labelsize(11);
  c.resizeChoice->textsize(9);
  c.resizeChoice->textcolor(kLightText);
  for (const char* method : {"Nearest", "BiLinear", "BiCubic", "Lanzcos3"}) {
    c.resizeChoice->add(method);
  }
  c.resizeChoice->value(0);
  c.resizeChoice->when(FL_WHEN_CHANGED);
  c.resizeChoice->visible_focus(0);
  c.resizeChoice->tooltip("Select resize method.");
  c.fitGroup->end();
  c.toolRow->resizable(c.toolSpacer);
  c.toolRow->end();
}

// The histogram row, in the colours the settings supply; `levelText` tells what a level
// stands for in its hover readout.
void BuildHistogramRow(MainControls& c, const AppSettings& s,
                       std::function<std::string(int level)> levelText) {
  c.histogramRow = new Fl_Group(0, 435, 800, 50);
  c.histogram = new Fl_HistogramDrawer(0, 435, 800, 50);
  c.histogram->labelsize(11);
  c.histogram->labelcolor(FL_WHITE);
  c.histogram->tooltip("Adjusting min/max level with mouse left/right click.");
  c.histogram->leveltext(std::move(levelText));
  if (s.histogramColor.present) c.histogram->color(s.histogramColor.value);
  if (s.barColor.present) c.histogram->barcolor(s.barColor.value);
  if (s.windowColor.present) c.histogram->windowcolor(s.windowColor.value);
  if (s.windowBarColor.present) c.histogram->windowbarcolor(s.windowBarColor.value);
  c.histogramRow->end();
}

// The footer row: pixel size and RAW height fields, the notice, the load button and the export
// menu, whose entries call `callback` with `data`.
void BuildFooterRow(MainControls& c, Fl_Callback* callback, void* data) {
  c.footerRow = new Fl_Group(0, 490, 800, 25);
  c.pixelGroup = new Fl_Group(5, 490, 220, 20);
  c.pixelSizeField = new Fl_Input(100, 490, 50, 20, "Pixel size (W x H):");
  DarkField(c.pixelSizeField, "--auto--");
  c.pixelSizeField->color(0);
  c.pixelSizeField->labelcolor(FL_BLACK);
  c.pixelSizeField->maximum_size(1000);
  c.pixelSizeField->deactivate();
  c.rawHeightField = new Fl_Input(170, 490, 50, 20, "x ");
  DarkField(c.rawHeightField, std::to_string(kDefaultRawHeight).c_str());
  c.rawHeightField->cursor_color(FL_WHITE);
  c.rawHeightField->maximum_size(5);
  c.rawHeightField->when(FL_WHEN_ENTER_KEY_ALWAYS);
  c.rawHeightField->tooltip("Write RAW image height size here, DICOM will automatically sens.");
  c.pixelGroup->end();

  c.noticeArea = new Fl_Group(225, 490, 375, 20);
  c.noticeBox = new Fl_Box(225, 490, 375, 20);
  c.noticeBox->box(FL_NO_BOX);
  c.noticeBox->color(kDark);
  c.noticeBox->labelcolor(kLightText);
  c.noticeBox->tooltip(MakerNotice());
  c.noticeArea->end();

  c.buttonGroup = new Fl_Group(600, 490, 190, 20);
  c.loadButton = new Fl_Button(605, 490, 90, 20, "Load File");
  DarkButton(c.loadButton,
             "Loads RAW/IMG file from your storage.\n"
             "Or Drag and drop file to viewing area at above.");
  c.exportMenu = new Fl_Menu_Button(705, 490, 90, 20, "Export image");
  DarkButton(c.exportMenu,
             "Export loaded image to PNG (8bit gray scale) file or RAW image."
             "PNG will applied current viewer state as like histogram threshold.");
  c.exportMenu->add("... to PNG\t", FL_ALT + 'p', callback, data);
  c.exportMenu->add("... to RAW\t", FL_ALT + 'r', callback, data);
  c.exportMenu->add("... to TIFF\t", FL_ALT + 't', callback, data);
  auto* entries = const_cast<Fl_Menu_Item*>(c.exportMenu->menu());
  for (int i = 0; i < 3; ++i) {
    entries[i].labelfont(FL_FREE_FONT);
    entries[i].labelsize(11);
    entries[i].labelcolor(kLightText);
  }
  c.buttonGroup->end();
  c.footerRow->resizable(c.noticeArea);
  c.footerRow->end();
}

// The overlay's group. While a load runs it takes a dropped file, which replaces that load:
// the controls under it, the viewer among them, take nothing while it is up.
class BusyOverlay : public Fl_Group {
public:
  BusyOverlay(int x, int y, int w, int h, DialogMain& shell)
      : Fl_Group(x, y, w, h), shell(shell) {}

  int handle(int event) override {
    switch (event) {
      case FL_DND_ENTER:
      case FL_DND_DRAG:
      case FL_DND_LEAVE:
      case FL_DND_RELEASE:
        if (shell.loading) return 1;
        break;
      case FL_PASTE:
        if (shell.loading) {
          shell.OnDropFile(Fl::event_text());
          return 1;
        }
        break;
      default: break;
    }
    return Fl_Group::handle(event);
  }

private:
  DialogMain& shell;
};

// The busy overlay over the whole main window, hidden until ShowBusy: the text of the work,
// the progress below it and the Cancel button, whose clicks go to `callback` with `data`.
void BuildOverlay(MainControls& c, DialogMain& shell, Fl_Callback* callback, void* data) {
  c.overlayGroup = new BusyOverlay(0, 0, 800, 515, shell);
  c.overlayBox = new Fl_TransBox(0, 0, 800, 515, kCalculatingText);
  c.overlayBox->fillcolor(0);
  c.overlayBox->labelcolor(kLightText);
  c.overlayBox->labelsize(21);
  c.overlayProgress = new Fl_Box(300, 272, 200, 22);
  c.overlayProgress->box(FL_NO_BOX);
  c.overlayProgress->labelcolor(kLightText);
  c.overlayProgress->labelsize(14);
  c.cancelButton = new Fl_Button(360, 302, 80, 22, "Cancel");
  DarkButton(c.cancelButton, "Stops the load, conversion or export under way (Escape).");
  c.cancelButton->visible_focus(0);
  c.cancelButton->callback(callback, data);
  c.overlayLoadButton = new Fl_Button(450, 302, 80, 22, "Load File");
  DarkButton(c.overlayLoadButton, "Gives up the load under way for another file (Ctrl+O).");
  c.overlayLoadButton->shortcut(FL_CTRL + 'o');
  c.overlayLoadButton->visible_focus(0);
  c.overlayLoadButton->callback(callback, data);
  c.overlayLoadButton->hide();  // shown while a load runs
  c.overlayGroup->end();
  c.overlayGroup->hide();
}

}  // namespace

void DialogMain::BuildMainWindow() {
  Fl_Group::current(nullptr);
  Fl::scrollbar_size(10);
  mainWindow = new Fl_Double_Window(800, 515);
  mainWindow->copy_label(ProgramTitle().c_str());
  mainWindow->color(kDark);

  mainGroup = new Fl_Group(0, 0, 800, 515);
  BuildViewRow(*this, settings, this);
  bottomGroup = new Fl_Group(0, 405, 800, 110);
  BuildToolRow(*this);
  BuildHistogramRow(*this, settings,
                    [this](int level) { return std::to_string(level) + LevelValueText(level); });
  BuildFooterRow(*this, WidgetCallback, this);
  bottomGroup->end();
  mainGroup->resizable(viewGroup);
  mainGroup->end();
  BuildOverlay(*this, *this, WidgetCallback, this);
  mainWindow->end();

  for (Fl_Widget* control :
       {static_cast<Fl_Widget*>(thresholdButton), static_cast<Fl_Widget*>(zoomField),
        static_cast<Fl_Widget*>(widthField), static_cast<Fl_Widget*>(heightField),
        static_cast<Fl_Widget*>(fitWidthButton), static_cast<Fl_Widget*>(oneToOneButton),
        static_cast<Fl_Widget*>(resizeChoice), static_cast<Fl_Widget*>(histogram),
        static_cast<Fl_Widget*>(rawHeightField), static_cast<Fl_Widget*>(loadButton),
        static_cast<Fl_Widget*>(keysButton), static_cast<Fl_Widget*>(layoutButton),
        static_cast<Fl_Widget*>(layoutNotice), static_cast<Fl_Widget*>(windowButton)}) {
    control->callback(WidgetCallback, this);
  }
  mainWindow->callback(WidgetCallback, this);
  // A close asked for while a box or the chooser is open is carried out once it has closed.
  KeepCloseRequests(mainWindow);
  mainWindow->resizable(viewer);
  mainWindow->size_range(kMinWindowW, kMinWindowH, 0, 0);
}

void DialogMain::BuildLogWindow() {
  Fl_Group::current(nullptr);
  logWindow = new Fl_Double_Window(600, 400, "Log:");
  logWindow->color(kDark);
  logDisplay = new Fl_Text_Display(0, 0, 600, 400);
  logDisplay->box(FL_THIN_DOWN_BOX);
  logDisplay->color(FL_BLACK);
  logDisplay->textfont(FL_COURIER);
  logDisplay->textsize(11);
  logDisplay->textcolor(FL_GREEN);
  logDisplay->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
  for (int i = 0; i < logDisplay->children(); ++i) {  // its two scrollbars
    // The cast is unchecked and relies on the display having no children other than scrollbars.
    auto* bar = static_cast<Fl_Scrollbar*>(logDisplay->child(i));
    bar->slider(FL_THIN_UP_BOX);
    bar->color(kDark, kDark);
  }
  logBuffer = new Fl_Text_Buffer(0, 1024);
  // The display keeps a pointer to the buffer and uses it even in its destructor, so the buffer
  // must be deleted after the log window.
  logDisplay->buffer(logBuffer);
  logWindow->resizable(logDisplay);
  logWindow->size_range(600, 400);
  logWindow->end();
}

void DialogMain::BuildLevelPopup() {
  // The lower 20 pixels are kept out of the grid for the close button and the info line. Cell
  // sizes are whole pixels, and half of what the division leaves over becomes the margin: 12
  // columns, for example, would be 41 wide with 4 pixels at the left.
  constexpr int kW = 500, kH = 200 - 20;
  constexpr int cellW = kW / kReadoutColumns, cellH = kH / kReadoutRows;
  constexpr int left = (kW % kReadoutColumns) / 2, top = (kH % kReadoutRows) / 2;
  Fl_Group::current(nullptr);
  levelPopup = new Fl_Double_Window(500, 200);
  // Without a border there is no title bar to close the popup by, hence the X button below.
  levelPopup->clear_border();
  levelPopup->box(FL_THIN_UP_BOX);
  levelPopup->color(kDark);
  levelPopup->set_modal();
  levelPopup->callback(WidgetCallback, this);
  // Runs row by row, matching the r * kReadoutColumns + c by which OnRightClick finds the cell to
  // fill.
  int index = 0;
  for (int row = 0; row < kReadoutRows; ++row) {
    for (int column = 0; column < kReadoutColumns; ++column, ++index) {
      auto* cell = new Fl_Box(left + column * cellW, top + row * cellH, cellW, cellH, "0");
      // The sunken cell stands for the clicked pixel; its neighbours are flat.
      cell->box(index == kReadoutCentre ? FL_THIN_DOWN_BOX : FL_FLAT_BOX);
      cell->color(FL_BLACK);
      cell->labelsize(8);
      cell->labelcolor(FL_BACKGROUND_COLOR);
      cell->align(FL_ALIGN_INSIDE);
      levelCells[index] = cell;
    }
  }
  const int buttonsY = cellH * kReadoutRows + 8;
  popupCloseButton = new Fl_Button(5, buttonsY, 18, 18, "X");
  popupCloseButton->box(FL_THIN_UP_BOX);
  popupCloseButton->color(kDark);
  popupCloseButton->labelcolor(kLightText);
  popupCloseButton->labelsize(11);
  popupCloseButton->visible_focus(0);
  popupCloseButton->callback(WidgetCallback, this);
  popupInfoBox = new Fl_Box(30, buttonsY, kW - 35, 18, "no info");
  popupInfoBox->box(FL_THIN_DOWN_BOX);
  popupInfoBox->color(FL_BLACK);
  popupInfoBox->labelcolor(FL_GREEN);
  popupInfoBox->labelsize(11);
  popupInfoBox->align(FL_ALIGN_CENTER | FL_ALIGN_CLIP);
  popupInfoBox->callback(WidgetCallback, this);
  levelPopup->end();
}

void DialogMain::WidgetCallback(Fl_Widget* source, void* controller) {
  if (source == nullptr || controller == nullptr) return;
  // The user data must have been registered as a DialogMain pointer. A pointer to one of its base
  // classes could hold a different address and would not survive the trip through void*.
  static_cast<DialogMain*>(controller)->DispatchWidget(source);
}

void DialogMain::DispatchWidget(Fl_Widget* source) {
  if (source == loadButton) {
    LoadImageFile(nullptr);
  } else if (source == thresholdButton) {
    thresholdButton->deactivate();
    ToggleThreshold();
  } else if (source == resizeChoice || source == zoomField) {
    ApplyZoom();
  } else if (source == histogram) {
    PickLevel();
  } else if (source == widthField || source == heightField) {
    ZoomFromSize(static_cast<Fl_Int_Input*>(source));
  } else if (source == fitWidthButton) {
    FitView(0);
  } else if (source == oneToOneButton) {
    FitView(1);
  } else if (source == rawHeightField) {
    ApplyHeight();
  } else if (source == popupCloseButton) {
    levelPopup->do_callback();
  } else if (source == exportMenu) {
    StartExport();
  } else if (source == levelPopup) {
    levelPopup->hide();
    RequestRedraw();
  } else if (source == cancelButton) {
    CancelTask();
  } else if (source == overlayLoadButton) {
    // The chooser opens while the load goes on; the file chosen replaces it.
    LoadImageFile(nullptr);
  } else if (source == mainWindow) {
    // Escape stops the task under way; without one it asks to close, as the close box does.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape && TaskRunning()) {
      CancelTask();
    } else {
      CloseWindows();
    }
  } else if (source == keysButton) {
    ShowKeyHelp();
  } else if (source == layoutButton) {
    OpenLayoutDialog();
  } else if (source == windowButton) {
    StepWindow();
  } else if (source == layoutNotice) {
    AcceptLayoutNotice();
  }
}

void DialogMain::CloseWindows() {
  if (mainWindow == nullptr) return;
  // Whoever closes does not wait for the task's result: a load goes at once, an export stops.
  CancelTask();
  closeRequested = true;
  if (workersRunning == 0) {
    DestroyWindows();
    return;
  }
  // A worker still uses the controls and the picture, and may still need its boxes. Until it
  // has ended nothing new may start: the controls stay blocked under the overlay, whose text
  // goes on telling what is being done; there is nothing left to cancel.
  ShowBusy(nullptr);
  cancelButton->hide();
  overlayLoadButton->hide();
}

bool DialogMain::TaskRunning() const { return loading || exportProgress != nullptr; }

void DialogMain::CancelTask() {
  // The export worker sees it at its next strip or block and ends.
  if (exportProgress != nullptr) exportProgress->Cancel();
  GiveUpLoad();
}

void DialogMain::ShowBusy(const char* text) {
  mainGroup->deactivate();
  if (text != nullptr) overlayBox->label(text);
  if (!overlayGroup->visible()) {
    overlayProgress->copy_label("");
    Fl::add_timeout(0.1, ProgressTimer, this);
  }
  overlayGroup->show();
  RequestRedraw();
}

void DialogMain::ProgressTimer(void* controller) {
  DialogMain& self = *static_cast<DialogMain*>(controller);
  if (!self.BusyShown()) return;
  const uint32_t permille = self.TaskPermille();
  // Nothing is said before the task has told how far it is.
  const std::string text = permille > 0 ? std::to_string(permille / 10) + " %" : "";
  if (text != self.ProgressText()) {
    self.overlayProgress->copy_label(text.c_str());
    self.overlayGroup->redraw();
    self.RequestRedraw();
  }
  Fl::repeat_timeout(0.1, ProgressTimer, controller);
}

const char* DialogMain::ProgressText() const {
  const char* text = overlayProgress != nullptr ? overlayProgress->label() : nullptr;
  return text != nullptr ? text : "";
}

bool DialogMain::BusyShown() const {
  // Can be asked before the windows are built and after they are gone; the answer is then false.
  return overlayGroup != nullptr && overlayGroup->visible();
}

const char* DialogMain::BusyText() const {
  return overlayBox != nullptr ? overlayBox->label() : nullptr;
}

void DialogMain::HideBusy() {
  Fl::remove_timeout(ProgressTimer, this);
  overlayGroup->hide();
  overlayLoadButton->hide();
  overlayBox->label(kCalculatingText);
  mainGroup->activate();
  mainGroup->redraw();
  RequestRedraw();
}

void DialogMain::DestroyWindows() {
  SaveSettings();
  layoutDialog.reset();
  for (Fl_Double_Window** window : {&levelPopup, &logWindow, &keyHelpWindow}) {
    if (*window == nullptr) continue;
    if ((*window)->shown()) (*window)->hide();
    delete *window;
    *window = nullptr;
  }
  logDisplay = nullptr;
  delete logBuffer;  // the display never owns its buffer
  logBuffer = nullptr;
  if (mainWindow != nullptr) {
    mainWindow->hide();
    delete mainWindow;
    mainWindow = nullptr;
  }
  // The controls went with their windows; nothing may reach them through stale pointers.
  static_cast<MainControls&>(*this) = MainControls();
  // The viewer joined its tile workers as it went: no frame is outstanding any more.
  zoomBusy = false;
}
