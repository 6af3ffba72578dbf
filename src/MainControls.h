// Every control of the shell's windows, as the builders of MainWindow.cpp leave them: the
// main window row by row (view, tool row, histogram row, footer row, overlay), the log
// window, the level-readout popup and the list of keys. Plain pointers owned by their windows; all null before
// the windows are built and again once they are deleted.
#pragma once

#include "ShellConstants.h"

class Fl_Box;
class Fl_Button;
class Fl_Choice;
class Fl_Double_Window;
class Fl_Group;
class Fl_HistogramDrawer;
class Fl_ImageViewer;
class Fl_Input;
class Fl_Int_Input;
class Fl_Light_Button;
class Fl_Menu_Button;
class Fl_NoticeBar;
class Fl_Spinner;
class Fl_Text_Buffer;
class Fl_Text_Display;
class Fl_TransBox;

struct MainControls {
  Fl_Double_Window* mainWindow = nullptr;
  Fl_Group* mainGroup = nullptr;  // everything but the overlay; inactive while busy
  // View row.
  Fl_Group* viewGroup = nullptr;
  Fl_ImageViewer* viewer = nullptr;
  Fl_NoticeBar* layoutNotice = nullptr;  // over the viewer's bottom edge, hidden until offered
  Fl_Group* bottomGroup = nullptr;  // the three rows below the view
  // Tool row.
  Fl_Group* toolRow = nullptr;
  Fl_Group* thresholdGroup = nullptr;
  Fl_Light_Button* thresholdButton = nullptr;
  Fl_Group* zoomGroup = nullptr;
  Fl_Spinner* zoomField = nullptr;
  Fl_Int_Input* widthField = nullptr;
  Fl_Int_Input* heightField = nullptr;
  Fl_Button* keysButton = nullptr;    // the list of keys and gestures, beside the size fields
  Fl_Button* layoutButton = nullptr;  // the RAW layout dialog, beside the size fields
  Fl_Button* windowButton = nullptr;  // the file's next window, between the size fields and it
  Fl_Group* toolSpacer = nullptr;  // takes the row's growth
  Fl_Group* fitGroup = nullptr;
  Fl_Button* fitWidthButton = nullptr;
  Fl_Button* oneToOneButton = nullptr;
  Fl_Choice* resizeChoice = nullptr;
  // Histogram row.
  Fl_Group* histogramRow = nullptr;
  Fl_HistogramDrawer* histogram = nullptr;
  // Footer row.
  Fl_Group* footerRow = nullptr;
  Fl_Group* pixelGroup = nullptr;
  Fl_Input* pixelSizeField = nullptr;
  Fl_Input* rawHeightField = nullptr;
  Fl_Group* noticeArea = nullptr;  // takes the row's growth
  Fl_Box* noticeBox = nullptr;
  Fl_Group* buttonGroup = nullptr;
  Fl_Button* loadButton = nullptr;
  Fl_Menu_Button* exportMenu = nullptr;  // entry 0: PNG, entry 1: RAW, entry 2: TIFF
  // The busy overlay over the whole main window.
  Fl_Group* overlayGroup = nullptr;
  Fl_TransBox* overlayBox = nullptr;
  Fl_Box* overlayProgress = nullptr;  // the task's per cent, below the overlay's text
  Fl_Button* cancelButton = nullptr;  // stops the task under way (Escape)
  Fl_Button* overlayLoadButton = nullptr;  // another file in place of a load (Ctrl+O)

  Fl_Double_Window* logWindow = nullptr;
  Fl_Text_Display* logDisplay = nullptr;
  Fl_Text_Buffer* logBuffer = nullptr;  // not owned by the display: deleted on its own

  Fl_Double_Window* levelPopup = nullptr;
  Fl_Box* levelCells[kReadoutCells] = {};  // row by row; kReadoutCentre is the centre
  Fl_Button* popupCloseButton = nullptr;
  Fl_Box* popupInfoBox = nullptr;

  Fl_Double_Window* keyHelpWindow = nullptr;  // built when first asked for (F1)
};
