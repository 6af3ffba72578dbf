// Start-up rules of the controller: command line, placement, title, log, window layout,
// the level popup, the dispatcher's window rows and the close handling.
#include "ShellFixture.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Tooltip.H>

#include <clocale>
#include <cstring>

#include "Fl_HistogramDrawer.h"
#include "Fl_TransBox.h"

namespace {

using StartupTest = ShellFixture;

// One start of the program and what it should lead to. `settings` becomes the whole text of
// "Quorvel.ini" before the start, `heightField` is the text expected in the raw height field
// afterwards, and `startupFile` is a name relative to the program folder.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;  // "@a" / "@b" stand for existing files, "@missing" for none
  const char* settings;
  const char* heightField;
  const char* startupFile;  // "" when nothing is to be loaded
};

// Runs the rows one after another in the same program folder, with a new controller for each. The
// rows pin how the height is read: it may follow other text ("--h900" gives 900), it ends at the
// first character that is no digit ("-h77abc" gives 77), and zero counts as no height, so a stored
// 1024 stays. With neither a usable option nor a stored value, the field shows 3072.
TEST_F(StartupTest, CommandLineGivesHeightAndStartupFile) {
  const CommandLineCase cases[] = {
      {"height and file", {"-h2048", "@a"}, "", "2048", "a.raw"},
      {"-h without number", {"-h"}, "", "3072", ""},
      {"-h with text", {"-hx"}, "", "3072", ""},
      {"text before -h", {"--h900"}, "", "900", ""},
      {"number then text", {"-h77abc"}, "", "77", ""},
      {"zero keeps stored", {"-h0"}, "[DEFAULT]\r\nHEIGHT=1024\r\n", "1024", ""},
      {"beats stored height", {"-h2048"}, "[DEFAULT]\r\nHEIGHT=1024\r\n", "2048", ""},
      {"other options ignored", {"-x", "-verbose"}, "", "3072", ""},
      {"last existing path wins", {"@a", "@b"}, "", "3072", "b.dcm"},
      {"missing path ignored", {"@a", "@missing"}, "", "3072", "a.raw"},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the settings are written: closing the previous row's controller saves its
    // settings into the same "Quorvel.ini" and would overwrite this row's text. In the first row
    // there is no controller yet and the call returns at once.
    Stop();
    // Needed even when the text is empty, since writing truncates the file and so removes what the
    // previous row's controller saved there.
    WriteSettings(c.settings);
    // Both files exist in all rows, whether named or not, while "no.raw" is never written; so a
    // path is refused for being absent and not for its form.
    const std::string a = WriteFile("a.raw", "12");
    const std::string b = WriteFile("b.dcm", "34");
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      // The temporary folder's name is known at run time only, so the table holds placeholders:
      // "@b" becomes the folder plus "b.dcm", while "-hx" goes through unchanged.
      args.push_back(arg == "@a" ? a : arg == "@b" ? b : arg == "@missing" ? folder + "no.raw" : arg);
    }
    DialogMain& dialog = Start(args);
    EXPECT_STREQ(dialog.rawHeightField->value(), c.heightField);
    // One flag drives the three checks below: with a file, the controller is pending, holds the
    // full path and has an inactive window; without one, it is the reverse.
    const bool expectFile = c.startupFile[0] != '\0';
    EXPECT_EQ(dialog.StartupPending(), expectFile);
    EXPECT_EQ(dialog.startupPath, expectFile ? folder + c.startupFile : "");
    // A waiting start-up file keeps the window inactive until its load.
    EXPECT_EQ(dialog.mainWindow->active() != 0, !expectFile);
  }
}

// The path is kept aside at the start and taken by a timer, which fires only while the event loop
// runs; hence the pumping between the two groups of checks.
TEST_F(StartupTest, StartupFileIsTakenAfterHalfASecond) {
  const std::string path = WriteFile("scan.raw", std::string(200, '\0'));
  // Read before the controller is built. The timer can't have been set earlier, so the measured
  // time includes its whole delay, and a slow machine can only lengthen it, never push it under
  // the lower bound.
  const auto started = std::chrono::steady_clock::now();
  DialogMain& dialog = Start({path});
  EXPECT_TRUE(dialog.StartupPending());
  EXPECT_FALSE(dialog.mainWindow->active());
  ASSERT_TRUE(PumpUntil([&] { return !dialog.StartupPending(); }, 5.0));
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(waited, 0.49);  // the timer's own rounding
  EXPECT_TRUE(dialog.mainWindow->active());
  EXPECT_TRUE(dialog.startupPath.empty());
}

// Stored settings and the main window's expected place and size; the log window's place is derived
// from the same x and y.
struct PlacementCase {
  const char* settings;
  int x, y, w, h;
};

// The rows fit this rule: a width up to 420 together with a height up to 300 is dropped for the
// default 800 x 515, otherwise the width is kept and the height raised to at least 300. So 420 x
// 300 opens as 800 x 515, 421 x 300 stays as it is, and 1000 x 200 becomes 1000 x 300. The
// position is judged apart from the size: 100, 60 survives although 300 x 200 is dropped.
TEST_F(StartupTest, StoredPlacementOpensTheWindow) {
  const PlacementCase cases[] = {
      {"", 20, 30, 800, 515},
      {"[POSITION]\r\nX=100\r\nY=60\r\nW=300\r\nH=200\r\n", 100, 60, 800, 515},
      {"[POSITION]\r\nW=1000\r\nH=200\r\n", 20, 30, 1000, 300},
      {"[POSITION]\r\nW=420\r\nH=300\r\n", 20, 30, 800, 515},
      {"[POSITION]\r\nW=421\r\nH=300\r\n", 20, 30, 421, 300},
      {"[POSITION]\r\nX=50\r\nY=70\r\nW=900\r\nH=700\r\n", 50, 70, 900, 700},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.settings);
    // Same order as in the command line test: the old controller saves on closing, so it has to be
    // gone before the new settings are written.
    Stop();
    WriteSettings(c.settings);
    DialogMain& dialog = Start();
    // The window system may still place or size the window until it is mapped, so the geometry is
    // read after the expose and the events that came with it.
    WaitForWindow();
    EXPECT_TRUE(dialog.mainWindow->shown());
    EXPECT_EQ(dialog.mainWindow->x(), c.x);
    EXPECT_EQ(dialog.mainWindow->y(), c.y);
    EXPECT_EQ(dialog.mainWindow->w(), c.w);
    EXPECT_EQ(dialog.mainWindow->h(), c.h);
    // The log window is built 10 pixels right of and below the main window's place, for example at
    // 110, 70 for a main window at 100, 60, and stays hidden at first.
    EXPECT_EQ(dialog.logWindow->x(), c.x + 10);
    EXPECT_EQ(dialog.logWindow->y(), c.y + 10);
    EXPECT_FALSE(dialog.logWindow->shown());
  }
}

// Pins the texts a start produces. The instruction set list stands both in the title and in the
// log, so a change to it has to be made in both expectations.
TEST_F(StartupTest, TitleAndLogNameTheProgram) {
  DialogMain& dialog = Start();
  EXPECT_STREQ(dialog.mainWindow->label(),
               "Pellbrook' Vantiq Image Viewer (w/FLTK&PTHREAD) v0.7.12.232 "
               "[ SSE3 SSSE3 SSE4.1 SSE4.2 AVX ]");
  // The X11 window class, by which window managers and desktops group windows and match them to
  // rules.
  EXPECT_STREQ(dialog.mainWindow->xclass(), "QUORVEL");
  // The shared look: the free font, the tooltips.
  EXPECT_STREQ(Fl::get_font(FL_FREE_FONT), "Tahoma");
  // FLTK keeps the tooltip style and the font table per process, not per window, so these values
  // hold for all windows of the program.
  EXPECT_EQ(Fl_Tooltip::color(), fl_color_average(FL_DARK3, FL_BLACK, 0.67f));
  EXPECT_EQ(Fl_Tooltip::textcolor(), FL_WHITE);
  EXPECT_EQ(Fl_Tooltip::font(), FL_FREE_FONT);
  EXPECT_EQ(Fl_Tooltip::size(), 11);
  const std::string expected = std::string(MakerNotice()) +
                               "\nCPU architecture model :  SSE3 SSSE3 SSE4.1 SSE4.2 AVX\n\n";
  // The text buffer returns a copy allocated with malloc, which the caller has to release with
  // free; delete would not match it.
  char* log = dialog.logBuffer->text();
  EXPECT_EQ(log, expected);
  free(log);
  EXPECT_NE(std::strstr(MakerNotice(), "Pellbrook'"), nullptr);
}

TEST_F(StartupTest, LogAppendsKeepsTheEndInViewAndClears) {
  DialogMain& dialog = Start();
  // The start has already written the notice and the processor line, so the log is emptied first
  // to let `expected` begin from nothing.
  dialog.ClearLog();
  EXPECT_EQ(dialog.logBuffer->length(), 0);
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    dialog.AppendLog(line.c_str());
    expected += line;
  }
  char* log = dialog.logBuffer->text();
  EXPECT_EQ(log, expected);
  free(log);
  // The cursor stands behind the last character after the last append, which is what keeps the
  // newest line in view.
  EXPECT_EQ(dialog.logDisplay->insert_position(), dialog.logBuffer->length());
  // Nested appends are kept out.
  DialogMain::appendInProgress = true;
  dialog.AppendLog("skipped");
  // The flag is static and outlives this controller. Left set, it would make AppendLog drop the
  // text of later tests in the same process.
  DialogMain::appendInProgress = false;
  EXPECT_EQ(dialog.logBuffer->length(), static_cast<int>(expected.size()));
  dialog.ClearLog();
  EXPECT_EQ(dialog.logBuffer->length(), 0);
}

// RequestRedraw only marks the redraw as pending and leaves the work to a timer, so the mark stays
// until the event loop is run. The test would wait in vain without pumping.
TEST_F(StartupTest, RequestedRedrawIsDoneByTheTimer) {
  DialogMain& dialog = Start();
  WaitForWindow();
  dialog.RequestRedraw();
  EXPECT_TRUE(dialog.RedrawPending());
  dialog.RequestRedraw();  // a second request while one is pending only adds a timer
  EXPECT_TRUE(PumpUntil([&] { return !dialog.RedrawPending(); }, 1.0));
}

// Two parts: the plain mapping from language number to locale name, where both Chinese numbers
// share one name and an unlisted number or 0 gives "C", and then the whole route from the
// environment to the process locale.
TEST_F(StartupTest, LocaleFollowsTheSystemLanguage) {
  const struct {
    unsigned id;
    const char* locale;
  } names[] = {{0x0411, "japanese"}, {0x0412, "korean"}, {0x0404, "chinese"},
               {0x0804, "chinese"},  {0x0407, "C"},      {0, "C"}};
  for (const auto& n : names) EXPECT_STREQ(LocaleNameForLanguage(n.id), n.locale) << n.id;
  // Names this system does not know leave the "C" locale in force.
  const struct {
    const char* lang;
    const char* asked;
  } systems[] = {{"ja_JP.UTF-8", "japanese"}, {"de_DE.UTF-8", "C"}};
  // LC_ALL and LC_MESSAGES take precedence over LANG, so they are removed to let the value set in
  // the loop decide.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  for (const auto& s : systems) {
    setenv("LANG", s.lang, 1);
    // A failed setlocale leaves the locale as it was, so starting from "C" makes a refused name
    // show up as "C" and not as the previous row's result.
    std::setlocale(LC_ALL, "C");
    EXPECT_STREQ(SetLocaleByLanguage(), s.asked);
    // Copied into a string at once, because the next setlocale call may overwrite the text the
    // returned pointer refers to.
    const std::string now = std::setlocale(LC_ALL, nullptr);
    // Asks the system itself whether it knows the name, so the expectation holds both where
    // "japanese" is a locale and where it is not. It changes the locale, so it has to come after
    // the current one has been read.
    const bool known = std::setlocale(LC_ALL, s.asked) != nullptr;
    EXPECT_EQ(now, known ? s.asked : "C") << s.lang;
  }
  unsetenv("LANG");
  // The locale belongs to the whole process and affects number formatting and parsing, so it is
  // put back for the tests that follow.
  std::setlocale(LC_ALL, "C");
}

TEST_F(StartupTest, StopwatchMeasuresMilliseconds) {
  // A stopwatch that was never started reads 0 and no arbitrary time.
  Stopwatch idle;
  EXPECT_EQ(idle.ElapsedMs(), 0);
  Stopwatch watch;
  watch.Start();
  SleepMilliseconds(30);
  watch.Stop();
  // One millisecond below the sleep allows for rounding to whole milliseconds; the upper bound is
  // wide because a busy machine may wake the thread late.
  EXPECT_GE(watch.ElapsedMs(), 29);
  EXPECT_LT(watch.ElapsedMs(), 2000);
  // With the stop at 5 and the start at 10 the difference would be -5; the result is held at 0.
  Stopwatch reversed;
  reversed.stopMs = 5;
  reversed.startMs = 10;
  EXPECT_EQ(reversed.ElapsedMs(), 0);
}

// Expected rectangle and label of one control. A null label means that the control must have none.
struct Geometry {
  const char* name;
  Fl_Widget* widget;
  int x, y, w, h;
  const char* label;
};

// FLTK gives the coordinates of widgets in groups relative to the window, not to the group, so the
// numbers can be added up directly. Down the window, the viewer's 405 and the bottom group's 110
// make 515; across the tool row, 75 + 460 + 10 + 255 make 800. A change to one band therefore
// shifts its neighbours' rows too. The pointers belong to the dialog and hold only as long as its
// windows do.
std::vector<Geometry> ControlsOf(DialogMain& d) {
  return {
      {"main group", d.mainGroup, 0, 0, 800, 515, nullptr},
      {"view group", d.viewGroup, 0, 0, 800, 405, nullptr},
      {"viewer", d.viewer, 0, 0, 800, 405, "Drag drop RAW & DCM file to here"},
      {"bottom group", d.bottomGroup, 0, 405, 800, 110, nullptr},
      {"tool row", d.toolRow, 0, 405, 800, 25, nullptr},
      {"threshold band", d.thresholdGroup, 0, 405, 75, 25, nullptr},
      {"threshold", d.thresholdButton, 5, 410, 70, 20, " Threshold"},
      {"zoom band", d.zoomGroup, 75, 405, 460, 25, nullptr},
      {"zoom", d.zoomField, 130, 410, 50, 20, "Zoom :"},
      {"width", d.widthField, 270, 410, 50, 20, "Width x Height :"},
      {"height", d.heightField, 340, 410, 50, 20, "x "},
      {"spacer", d.toolSpacer, 535, 405, 10, 25, nullptr},
      {"fit band", d.fitGroup, 545, 405, 255, 25, nullptr},
      {"fit width", d.fitWidthButton, 555, 410, 30, 20, "@<->"},
      {"1:1", d.oneToOneButton, 585, 410, 30, 20, "@square"},
      {"resize method", d.resizeChoice, 700, 410, 95, 20, "Resize Method:"},
      {"histogram row", d.histogramRow, 0, 435, 800, 50, nullptr},
      {"histogram", d.histogram, 0, 435, 800, 50, nullptr},
      {"footer row", d.footerRow, 0, 490, 800, 25, nullptr},
      {"pixel band", d.pixelGroup, 5, 490, 220, 20, nullptr},
      {"pixel size", d.pixelSizeField, 100, 490, 50, 20, "Pixel size (W x H):"},
      {"raw height", d.rawHeightField, 170, 490, 50, 20, "x "},
      {"notice area", d.noticeArea, 225, 490, 375, 20, nullptr},
      {"notice", d.noticeBox, 225, 490, 375, 20, nullptr},
      {"button band", d.buttonGroup, 600, 490, 190, 20, nullptr},
      {"load", d.loadButton, 605, 490, 90, 20, "Load File"},
      {"export", d.exportMenu, 705, 490, 90, 20, "Export image"},
      {"overlay group", d.overlayGroup, 0, 0, 800, 515, nullptr},
      {"overlay", d.overlayBox, 0, 0, 800, 515, "...WAIT WHILE CALCULATING..."},
  };
}

TEST_F(StartupTest, ControlsStandWhereTheyBelong) {
  DialogMain& dialog = Start();
  for (const Geometry& g : ControlsOf(dialog)) {
    SCOPED_TRACE(g.name);
    // Ends the test on a missing control, since the checks below go through the pointer.
    ASSERT_NE(g.widget, nullptr);
    EXPECT_EQ(g.widget->x(), g.x);
    EXPECT_EQ(g.widget->y(), g.y);
    EXPECT_EQ(g.widget->w(), g.w);
    EXPECT_EQ(g.widget->h(), g.h);
    if (g.label) {
      EXPECT_STREQ(g.widget->label(), g.label);
    } else {
      EXPECT_EQ(g.widget->label(), nullptr);
    }
    // The nearest enclosing window has to be the main one: a control inside a subwindow would have
    // coordinates counted from there.
    EXPECT_EQ(g.widget->window(), dialog.mainWindow);
  }
  // Nesting: the overlay lies over the main group, both directly in the window.
  EXPECT_EQ(dialog.mainGroup->parent(), dialog.mainWindow);
  EXPECT_EQ(dialog.overlayGroup->parent(), dialog.mainWindow);
  // Index 1 is the second child. FLTK draws children in order, so the overlay is painted after the
  // main group and covers it when shown.
  EXPECT_EQ(dialog.mainWindow->find(dialog.overlayGroup), 1);
  EXPECT_FALSE(dialog.BusyShown());
  EXPECT_EQ(dialog.viewer->parent(), dialog.viewGroup);
  EXPECT_EQ(dialog.rawHeightField->parent(), dialog.pixelGroup);
  EXPECT_EQ(dialog.exportMenu->parent(), dialog.buttonGroup);
  // Settings that a typo would break.
  EXPECT_EQ(dialog.zoomField->minimum(), 0.0);
  // These odd decimals are the float values 5.1f and 0.05f widened to double. The comparison is
  // exact, so writing 5.1 or 0.05 here would fail.
  EXPECT_EQ(dialog.zoomField->maximum(), 5.099999904632568);
  EXPECT_EQ(dialog.zoomField->step(), 0.05000000074505806);
  EXPECT_EQ(dialog.zoomField->value(), 1.0);
  EXPECT_STREQ(dialog.zoomField->format(), "%3.2f");
  EXPECT_EQ(dialog.resizeChoice->size(), 5);  // four entries and the terminator
  EXPECT_STREQ(dialog.resizeChoice->text(3), "Lanzcos3");
  EXPECT_EQ(dialog.resizeChoice->value(), 0);
  EXPECT_STREQ(dialog.pixelSizeField->value(), "--auto--");
  EXPECT_FALSE(dialog.pixelSizeField->active());
  EXPECT_EQ(dialog.rawHeightField->maximum_size(), 5);
  // With this setting Enter runs the callback even when the text is unchanged, so the same height
  // can be applied again.
  EXPECT_EQ(dialog.rawHeightField->when(), FL_WHEN_ENTER_KEY_ALWAYS);
  EXPECT_STREQ(dialog.noticeBox->tooltip(), MakerNotice());
  EXPECT_EQ(dialog.mainWindow->color(), 0x44444400u);
  EXPECT_EQ(dialog.viewer->color(), fl_color_average(0x44444400, FL_BLACK, 0.67f));
  EXPECT_EQ(dialog.viewer->notifier(), &dialog);
  EXPECT_EQ(Fl::scrollbar_size(), 10);
}

// In an FLTK colour the upper three bytes are red, green and blue, and a low byte of zero marks it
// as such and not as an index into the colour map.
constexpr Fl_Color kDark = 0x44444400, kLight = 0xaaaaaa00;
// The markers can't be 0: that is the value of FL_NO_BOX, which the viewer's row expects, and also
// a real colour index, which the pixel size row expects.
constexpr int kAnyBox = -1;
constexpr Fl_Color kAnyColor = 0xffffffffu;

// Expected appearance of one widget. The markers switch single checks off for values that are not
// set by the program's look; the tooltip and the focus frame are checked in all rows.
struct Look {
  const char* name;
  Fl_Widget* widget;
  int box;  // kAnyBox: the widget's own
  Fl_Color color, labelColor;  // kAnyColor: the widget's own
  int labelSize;  // 0: not checked (no label of its own)
  const char* tooltip;
  bool focusFrame;
};

// Of the readout cells only the first and the centre one are listed, as the centre differs in its
// box; the popup test goes through the boxes of all of them.
std::vector<Look> LooksOf(DialogMain& d) {
  const char* noTip = nullptr;
  return {
      {"main window", d.mainWindow, kAnyBox, kDark, kAnyColor, 0, noTip, true},
      {"viewer", d.viewer, FL_NO_BOX, fl_color_average(kDark, FL_BLACK, 0.67f), kLight, 11, noTip,
       true},
      {"threshold band", d.thresholdGroup, FL_FLAT_BOX, kDark, kAnyColor, 0, noTip, true},
      {"threshold", d.thresholdButton, FL_THIN_UP_BOX, kDark, kLight, 11,
       "Enable/Disable threshold render with below histogram.", false},
      {"zoom band", d.zoomGroup, FL_FLAT_BOX, kDark, kAnyColor, 0, noTip, true},
      // The zoom field's colour is that of its text field, its first child.
      {"zoom", d.zoomField, kAnyBox, kAnyColor, kLight, 11, "Zoom level, 10% to 500% (0.1 to 5.0).",
       false},
      {"zoom text", d.zoomField->child(0), FL_THIN_DOWN_BOX, kDark, kAnyColor, 0, noTip, true},
      {"zoom up", d.zoomField->child(1), FL_FLAT_BOX, kDark, FL_WHITE, 0, noTip, false},
      {"zoom down", d.zoomField->child(2), FL_FLAT_BOX, kDark, FL_WHITE, 0, noTip, false},
      {"width", d.widthField, FL_THIN_DOWN_BOX, FL_BLACK, kLight, 11, noTip, true},
      {"height", d.heightField, FL_THIN_DOWN_BOX, FL_BLACK, kLight, 11, noTip, true},
      {"spacer", d.toolSpacer, FL_FLAT_BOX, kDark, kAnyColor, 0, noTip, true},
      {"fit band", d.fitGroup, FL_FLAT_BOX, kDark, kAnyColor, 0, noTip, true},
      {"fit width", d.fitWidthButton, FL_THIN_UP_BOX, kDark, kLight, 12,
       "Fit image width to current view.", false},
      {"1:1", d.oneToOneButton, FL_THIN_UP_BOX, kDark, kLight, 11,
       "Fit image to 1:1 original scale.", false},
      {"resize method", d.resizeChoice, FL_THIN_DOWN_BOX, kDark, kLight, 11,
       "Select resize method.", false},
      {"histogram", d.histogram, kAnyBox, kAnyColor, FL_WHITE, 11,
       "Adjusting min/max level with mouse left/right click.", true},
      {"pixel size", d.pixelSizeField, FL_THIN_DOWN_BOX, 0, FL_BLACK, 11, noTip, true},
      {"raw height", d.rawHeightField, FL_THIN_DOWN_BOX, FL_BLACK, kLight, 11,
       "Write RAW image height size here, DICOM will automatically sens.", true},
      {"notice", d.noticeBox, FL_NO_BOX, kDark, kLight, 0, MakerNotice(), true},
      {"load", d.loadButton, FL_THIN_UP_BOX, kDark, kLight, 11,
       "Loads RAW/IMG file from your storage.\nOr Drag and drop file to viewing area at above.",
       true},
      {"export", d.exportMenu, FL_THIN_UP_BOX, kDark, kLight, 11,
       "Export loaded image to PNG (8bit gray scale) file or RAW image.PNG will applied current "
       "viewer state as like histogram threshold.",
       true},
      {"overlay", d.overlayBox, kAnyBox, kAnyColor, kLight, 21, noTip, true},
      {"popup", d.levelPopup, FL_THIN_UP_BOX, kDark, kAnyColor, 0, noTip, true},
      {"cell", d.levelCells[0], FL_FLAT_BOX, FL_BLACK, FL_BACKGROUND_COLOR, 8, noTip, true},
      {"centre cell", d.levelCells[kReadoutCentre], FL_THIN_DOWN_BOX, FL_BLACK,
       FL_BACKGROUND_COLOR, 8, noTip, true},
      {"popup close", d.popupCloseButton, FL_THIN_UP_BOX, kDark, kLight, 11, noTip, false},
      {"popup info", d.popupInfoBox, FL_THIN_DOWN_BOX, FL_BLACK, FL_GREEN, 11, noTip, true},
      {"log", d.logDisplay, FL_THIN_DOWN_BOX, FL_BLACK, kAnyColor, 0, noTip, true},
  };
}

// Goes through the table first, then checks what it can't hold: text sizes and colours, input
// types, menu entries and the callbacks.
TEST_F(StartupTest, ControlsLookAsDesigned) {
  DialogMain& dialog = Start();
  for (const Look& l : LooksOf(dialog)) {
    SCOPED_TRACE(l.name);
    if (l.box != kAnyBox) {
      EXPECT_EQ(l.widget->box(), l.box);
    }
    if (l.color != kAnyColor) {
      EXPECT_EQ(l.widget->color(), l.color);
    }
    if (l.labelColor != kAnyColor) {
      EXPECT_EQ(l.widget->labelcolor(), l.labelColor);
    }
    if (l.labelSize != 0) {
      EXPECT_EQ(l.widget->labelsize(), l.labelSize);
    }
    // EXPECT_STREQ takes two null pointers as equal and null against a text as different, so a row
    // without a tooltip demands that there is none.
    EXPECT_STREQ(l.widget->tooltip(), l.tooltip);
    EXPECT_EQ(l.widget->visible_focus() != 0, l.focusFrame);
  }
  // Text of the fields: size and colour.
  const struct {
    const char* name;
    Fl_Fontsize size;
    Fl_Color color;
  } texts[] = {
      {"zoom", dialog.zoomField->textsize(), dialog.zoomField->textcolor()},
      {"width", dialog.widthField->textsize(), dialog.widthField->textcolor()},
      {"height", dialog.heightField->textsize(), dialog.heightField->textcolor()},
      {"pixel size", dialog.pixelSizeField->textsize(), dialog.pixelSizeField->textcolor()},
      {"raw height", dialog.rawHeightField->textsize(), dialog.rawHeightField->textcolor()},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(t.size, 11) << t.name;
    EXPECT_EQ(t.color, kLight) << t.name;
  }
  EXPECT_EQ(dialog.resizeChoice->textsize(), 9);
  EXPECT_EQ(dialog.resizeChoice->textcolor(), kLight);
  EXPECT_EQ(dialog.resizeChoice->when(), FL_WHEN_CHANGED);
  EXPECT_EQ(dialog.zoomField->when(), FL_WHEN_RELEASE);
  EXPECT_EQ(dialog.zoomField->type(), FL_FLOAT_INPUT);
  EXPECT_EQ(dialog.zoomField->align(), FL_ALIGN_LEFT);
  EXPECT_EQ(dialog.levelCells[0]->align(), FL_ALIGN_INSIDE);
  // The alignment is a set of bits; just the clipping one is tested, so the others may change
  // freely.
  EXPECT_NE(dialog.popupInfoBox->align() & FL_ALIGN_CLIP, 0u);
  EXPECT_NE(dialog.zoomGroup->clip_children(), 0);
  EXPECT_EQ(dialog.rawHeightField->cursor_color(), FL_WHITE);
  EXPECT_EQ(dialog.pixelSizeField->maximum_size(), 1000);
  EXPECT_EQ(dialog.logDisplay->textfont(), FL_COURIER);
  EXPECT_EQ(dialog.logDisplay->textsize(), 11);
  EXPECT_EQ(dialog.logDisplay->textcolor(), FL_GREEN);
  EXPECT_STREQ(dialog.logWindow->label(), "Log:");
  for (int i = 0; i < 3; ++i) {
    const Fl_Menu_Item& entry = dialog.exportMenu->menu()[i];
    EXPECT_EQ(entry.labelfont(), FL_FREE_FONT);
    EXPECT_EQ(entry.labelsize(), 11);
    EXPECT_EQ(entry.labelcolor(), kLight);
    // Indexing the literal gives the entry's letter: 'p' for entry 0, 'r' for 1 and 't' for 2, the
    // same keys that the shortcut test presses.
    EXPECT_EQ(entry.shortcut(), FL_ALT + "prt"[i]);
  }
  EXPECT_EQ(dialog.exportMenu->size(), 4);  // the three entries and the end of the menu
  // Every control but the pixel-size field and the notice box reaches the controller.
  const struct {
    Fl_Widget* widget;
    bool dispatched;
  } callbacks[] = {
      {dialog.mainWindow, true},      {dialog.thresholdButton, true}, {dialog.zoomField, true},
      {dialog.widthField, true},      {dialog.heightField, true},     {dialog.fitWidthButton, true},
      {dialog.oneToOneButton, true},  {dialog.resizeChoice, true},    {dialog.histogram, true},
      {dialog.rawHeightField, true},  {dialog.loadButton, true},      {dialog.levelPopup, true},
      {dialog.popupCloseButton, true}, {dialog.popupInfoBox, true},   {dialog.pixelSizeField, false},
      {dialog.noticeBox, false},
  };
  for (const auto& c : callbacks) {
    SCOPED_TRACE(c.widget->label() ? c.widget->label() : "(no label)");
    // All these controls share one static callback, so a control added to the dialog needs a row
    // here with the right flag.
    EXPECT_EQ(c.widget->callback() == &DialogMain::WidgetCallback, c.dispatched);
    if (c.dispatched) {
      // The user data is what leads the static callback back to its controller; it matters only
      // for the controls that use that callback.
      EXPECT_EQ(c.widget->user_data(), &dialog);
    }
  }
}

// In height the viewer takes up the whole change: 300 - 110 = 190. In width the spacer and the
// notice area stretch: 200 pixels more make the spacer 10 + 200 = 210 wide and move what is right
// of it, so the fit button goes from 555 to 755, while the zoom field on the left stays at 130.
TEST_F(StartupTest, OnlyTheViewerGrowsWithTheWindow) {
  DialogMain& dialog = Start();
  WaitForWindow();
  dialog.mainWindow->resize(20, 30, 420, 300);
  EXPECT_EQ(dialog.viewer->h(), 190);
  EXPECT_EQ(dialog.bottomGroup->y(), 190);
  EXPECT_EQ(dialog.bottomGroup->h(), 110);
  EXPECT_EQ(dialog.histogram->h(), 50);
  // Starts from the narrow window, not from the original size, so the positions below also show
  // that shrinking first leaves no shift behind.
  dialog.mainWindow->resize(20, 30, 1000, 515);
  const struct {
    Fl_Widget* widget;
    int x, w;
  } expected[] = {
      {dialog.fitWidthButton, 755, 30}, {dialog.oneToOneButton, 785, 30},
      {dialog.resizeChoice, 900, 95},   {dialog.loadButton, 805, 90},
      {dialog.exportMenu, 905, 90},     {dialog.zoomField, 130, 50},
      {dialog.widthField, 270, 50},     {dialog.rawHeightField, 170, 50},
      {dialog.histogram, 0, 1000},      {dialog.toolSpacer, 535, 210},
      {dialog.noticeArea, 225, 575},    {dialog.overlayBox, 0, 1000},
      {dialog.viewer, 0, 1000},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.widget->label() ? e.widget->label() : "(no label)");
    EXPECT_EQ(e.widget->x(), e.x);
    EXPECT_EQ(e.widget->w(), e.w);
  }
  EXPECT_EQ(dialog.viewer->h(), 405);
}

// The grid has to fit the popup: 19 columns of 26 pixels from x = 3 end at 497 of 500, and 13 rows
// of 13 pixels from y = 5 end at 174, just above the close button at 177.
TEST_F(StartupTest, LevelPopupHasItsGridAndButtons) {
  DialogMain& dialog = Start();
  EXPECT_EQ(dialog.levelPopup->w(), 500);
  EXPECT_EQ(dialog.levelPopup->h(), 200);
  EXPECT_FALSE(dialog.levelPopup->border());
  EXPECT_TRUE(dialog.levelPopup->modal());
  EXPECT_FALSE(dialog.levelPopup->shown());
  // The readout grid: 19 columns by 13 rows, the clicked pixel in the middle one.
  EXPECT_EQ(kReadoutColumns, 19);
  EXPECT_EQ(kReadoutRows, 13);
  // Row 6, column 9, both counted from 0: 6 * 19 + 9 = 123. With 13 rows and 19 columns that
  // leaves six rows and nine columns on either side.
  EXPECT_EQ(kReadoutCentre, 123);
  int sunken = 0;
  for (int i = 0; i < kReadoutCells; ++i) {
    Fl_Box* cell = dialog.levelCells[i];
    ASSERT_NE(cell, nullptr);
    // The remainder gives the column and the quotient the row: cell 123 stands at x = 3 + 9 * 26 =
    // 237 and y = 5 + 6 * 13 = 83.
    EXPECT_EQ(cell->x(), 3 + (i % 19) * 26);
    EXPECT_EQ(cell->y(), 5 + (i / 19) * 13);
    EXPECT_EQ(cell->w(), 26);
    EXPECT_EQ(cell->h(), 13);
    EXPECT_EQ(dialog.levelPopup->find(cell), i);  // created row by row
    // The count and the index together demand that exactly one cell is sunken and that it is the
    // centre one.
    if (cell->box() == FL_THIN_DOWN_BOX) {
      ++sunken;
      EXPECT_EQ(i, kReadoutCentre);
    }
  }
  EXPECT_EQ(sunken, 1);
  EXPECT_EQ(dialog.popupCloseButton->x(), 5);
  EXPECT_EQ(dialog.popupCloseButton->y(), 177);
  EXPECT_EQ(dialog.popupInfoBox->x(), 30);
  // From x = 30 the box ends at 495, which leaves a margin of 5 pixels, as on the left of the
  // close button.
  EXPECT_EQ(dialog.popupInfoBox->w(), 465);
  EXPECT_STREQ(dialog.popupInfoBox->label(), "no info");
}

TEST_F(StartupTest, PopupCloseButtonHidesThePopup) {
  DialogMain& dialog = Start();
  dialog.levelPopup->show();
  dialog.levelPopup->wait_for_expose();
  ASSERT_TRUE(dialog.levelPopup->shown());
  // Runs the callback directly, as a click would, without a mouse event having to be made up.
  dialog.popupCloseButton->do_callback();
  EXPECT_FALSE(dialog.levelPopup->shown());
  // No events are handled between the callback and this check, so the redraw it asked for must
  // still be waiting for its timer.
  EXPECT_TRUE(dialog.RedrawPending());
}

TEST_F(StartupTest, AltShortcutsPickTheExportEntries) {
  DialogMain& dialog = Start();
  WaitForWindow();
  const struct {
    int key;
    int entry;
  } cases[] = {{'p', 0}, {'r', 1}, {'t', 2}};
  for (const auto& c : cases) {
    // Clears the earlier pick, so that the value checked below can only come from this key.
    dialog.exportMenu->value(-1);
    char text[2] = {static_cast<char>(c.key), 0};
    // FLTK's handlers read the current event from these static fields, so a key press is imitated
    // by filling them before the handler is called.
    Fl::e_keysym = c.key;
    Fl::e_state = FL_ALT;
    Fl::e_text = text;
    Fl::e_length = 1;
    EXPECT_TRUE(dialog.exportMenu->handle(FL_SHORTCUT));
    EXPECT_EQ(dialog.exportMenu->value(), c.entry);
  }
  // The modifier state is global too; a leftover Alt would be seen by whatever handles the next
  // event.
  Fl::e_state = 0;
  const Fl_Menu_Item* entries = dialog.exportMenu->menu();
  EXPECT_STREQ(entries[0].label(), "... to PNG\t");
  EXPECT_STREQ(entries[1].label(), "... to RAW\t");
  EXPECT_STREQ(entries[2].label(), "... to TIFF\t");
  // Menu entries carry a callback and user data of their own, apart from those of the menu button,
  // so they are checked separately.
  EXPECT_EQ(entries[0].callback(), &DialogMain::WidgetCallback);
  EXPECT_EQ(entries[1].user_data(), &dialog);
  EXPECT_EQ(entries[2].callback(), &DialogMain::WidgetCallback);
  EXPECT_EQ(entries[2].user_data(), &dialog);
}

// Covers the whole way out: the key, the window's callback, the closing of all three windows and
// the saving of the settings.
TEST_F(StartupTest, EscapeClosesEverythingAndSaves) {
  DialogMain& dialog = Start();
  WaitForWindow();
  Fl::e_keysym = FL_Escape;
  Fl::e_state = 0;
  Fl::e_text = const_cast<char*>("\033");
  Fl::e_length = 1;
  // FLTK answers an Escape shortcut that no widget takes by running the window's callback, the
  // same one that a close request runs.
  Fl::handle(FL_SHORTCUT, dialog.mainWindow);
  // The controller itself still lives, as the fixture owns it; just its window pointers are
  // cleared. Stop relies on that at tear-down: a null main window keeps it from closing the
  // windows a second time.
  EXPECT_EQ(dialog.mainWindow, nullptr);
  EXPECT_EQ(dialog.logWindow, nullptr);
  EXPECT_EQ(dialog.levelPopup, nullptr);
  // With no window left, FLTK's main loop returns, which is how the program comes to its end.
  EXPECT_EQ(Fl::first_window(), nullptr);
  // This test writes no settings file of its own, so whatever is read here was saved by the
  // program.
  EXPECT_FALSE(ReadFile("Quorvel.ini").empty());
}

}  // namespace
