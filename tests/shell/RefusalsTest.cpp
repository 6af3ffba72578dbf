// What the user is told when a clipboard copy or an export cannot be done, and a start with
// a window size the screen cannot hold: each case says why, the program goes on, and the
// clipboard and the folder hold what they should.
#include "../widgets/ClipboardReader.h"

#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Button.H>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "Fl_ImageViewer.h"
#include "Fl_TransBox.h"
#include "RawImageFixture.h"

namespace {

constexpr const char* kTooLarge =
    "Nothing copied to the clipboard:\nthe picture of %d x %d pixels is too large.";

class RefusalsTest : public RawImageFixture {
protected:
  void Copy(bool whole) {
    Fl::e_keysym = 'c';
    Fl::e_state = whole ? FL_CTRL | FL_SHIFT : FL_CTRL;
    EXPECT_EQ(controller->viewer->handle(FL_KEYDOWN), 1);
    Fl::e_state = 0;
  }

  void PickExport(int entry) {
    controller->exportMenu->picked(&controller->exportMenu->menu()[entry]);
  }

  // A height beyond the file's rows leaves no whole row; then the export entry is picked.
  void EmptyThenExport(int entry) {
    controller->rawHeightField->value("9999");
    controller->DispatchWidget(controller->rawHeightField);
    EXPECT_TRUE(WaitForLoad());  // the emptied picture is converted on the load worker
    PickExport(entry);
  }

  // The names in the program folder.
  std::set<std::string> FolderNames() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.insert(e.path().filename().string());
    return names;
  }

  // The program still answers: controls usable, no overlay, and with an image a zoom still
  // runs to its end.
  void ExpectStillWorking() {
    DialogMain& c = *controller;
    ASSERT_NE(c.mainWindow, nullptr);
    ASSERT_TRUE(WaitForZoom());
    EXPECT_TRUE(c.mainWindow->shown());
    EXPECT_TRUE(c.mainGroup->active());
    EXPECT_FALSE(c.BusyShown());
    if (c.pictureCurrent) {
      TypeZoom(0.5);
      EXPECT_TRUE(WaitForZoom());
      ResetZoom();
    }
  }
};

TEST_F(RefusalsTest, EachFailedCopyOrExportSaysWhyAndChangesNothing) {
  struct Case {
    const char* name;
    int width, height;            // image to load; 0: none
    std::function<void()> act;
    std::string text, caption;    // the one box expected
    bool pictureCopied;           // the clipboard then holds a picture of copiedW x copiedH
    int copiedW = 0, copiedH = 0;
  };
  auto tooLarge = [](int w, int h) {
    char text[160];
    std::snprintf(text, sizeof text, kTooLarge, w, h);
    return std::string(text);
  };
  const std::string emptyView = "No image to save !\nThe view is empty.";
  const Case cases[] = {
      {"a whole copy that fits", 40, 30, [&] { Copy(true); },
       "Current view port copied to clipboard.\n(This message will disappear in 1 second)",
       "Clipboard copied", true, 40, 30},
      {"a copy without an image", 0, 0, [&] { Copy(false); },
       "Nothing copied to the clipboard:\nno image is shown.", "Clipboard copy failure", false},
      {"a whole copy wider than an X pixmap", 40000, 2, [&] { Copy(true); },
       tooLarge(40000, 2), "Clipboard copy failure", false},
      {"a whole copy whose drawing would never end", 1048576, 2, [&] { Copy(true); },
       tooLarge(1048576, 2), "Clipboard copy failure", false},
      {"a whole copy beyond one display request", 2400, 2400, [&] { Copy(true); },
       tooLarge(2400, 2400), "Clipboard copy failure", false},
      {"a view copy of the widest picture still fits", 1048576, 2, [&] { Copy(false); },
       "Current view port copied to clipboard.\n(This message will disappear in 1 second)",
       "Clipboard copied", true, 800, 2},
      {"a RAW export of a view emptied by the height", 40, 30, [&] { EmptyThenExport(1); },
       emptyView, "Save to RAW", false},
      {"a PNG export of a view emptied by the height", 40, 30, [&] { EmptyThenExport(0); },
       emptyView, "Save to PNG", false},
      {"a RAW export with nothing loaded", 0, 0, [&] { PickExport(1); }, emptyView,
       "Save to RAW", false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Stop();
    Start();
    if (t.width > 0) LoadImage(Ramp(t.width, t.height, 0, 4000));
    // Text on the clipboard first: a refused copy must leave it there.
    Fl::copy("before", 6, 1);
    const std::set<std::string> before = FolderNames();
    chooserAnswer = folder + "never";
    chooserCalls.clear();
    boxes.clear();

    t.act();
    // No export worker was started, so no chooser can come later.
    EXPECT_EQ(controller->WorkersRunning(), 0);
    Settle();

    const std::vector<RecordedBox> seen = Boxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text.substr(0, t.text.size()), t.text);
    EXPECT_EQ(seen[0].caption, t.caption);
    EXPECT_TRUE(chooserCalls.empty()) << "refused before the chooser opens";
    EXPECT_EQ(FolderNames(), before) << "nothing written";
    if (t.pictureCopied) {
      const Bitmap picture = ClipboardPicture();
      EXPECT_EQ(picture.width, t.copiedW);
      EXPECT_EQ(std::abs(picture.height), t.copiedH);
    } else {
      EXPECT_EQ(ClipboardTargets().find("image/"), std::string::npos);
      EXPECT_EQ(RunServingClipboard("xclip -selection clipboard -o"), "before");
    }
    ExpectStillWorking();
  }
}

TEST_F(RefusalsTest, AFolderFromAChooserIsRefusedWithABox) {
  struct Case {
    int entry;  // -1: the load button, else the export menu entry
    const char* folderName;
    std::string text, caption;
  } cases[] = {
      {-1, "folder.raw", "Failed to load file:" + folder + "folder.raw", "Load Failure:"},
      {0, "folder.png", "Cannot write PNG file!\nMaybe access denied.", "ERROR:"},
      {1, "folder.raw", "Save RAW image failure !\nCheck file system access.", "Save to RAW"},
  };
  DialogMain& c = Start();
  LoadImage(Ramp(40, 30, 0, 4000));
  for (const Case& t : cases) {
    SCOPED_TRACE(t.folderName);
    const std::string chosen = folder + t.folderName;
    std::filesystem::create_directory(chosen);
    chooserAnswer = chosen;
    boxes.clear();
    if (t.entry < 0) {
      c.DispatchWidget(c.loadButton);
      ASSERT_TRUE(WaitForLoad());
    } else {
      PickExport(t.entry);
      ASSERT_TRUE(PumpUntil([&] { return !c.BusyShown(); }));
    }
    const std::vector<RecordedBox> seen = Boxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text.substr(0, t.text.size()), t.text);
    EXPECT_EQ(seen[0].caption, t.caption);
    EXPECT_TRUE(std::filesystem::is_directory(chosen));
    EXPECT_TRUE(std::filesystem::is_empty(chosen));
    ExpectStillWorking();
  }
}

TEST_F(RefusalsTest, TooLargeNamesTheClipboardLimits) {
  Start();
  LoadImage(Ramp(40000, 2, 0, 4000));
  Copy(true);
  const std::vector<RecordedBox> seen = Boxes();
  ASSERT_EQ(seen.size(), 1u);
  const long bytes = Fl_ImageViewer::clipboardrequestbytes() - 82;
  char limits[160];
  std::snprintf(limits, sizeof limits,
                "\nThe clipboard takes at most 32767 pixels a side and about %ld.%ld million "
                "pixels.\nZoom out to copy a smaller picture.",
                bytes / 300000 / 10, bytes / 300000 % 10);
  EXPECT_NE(seen[0].text.find(limits), std::string::npos) << seen[0].text;
  EXPECT_EQ(seen[0].icon, MessageIcon::Warning);
}

TEST_F(RefusalsTest, StoredWindowSizesBeyondTheScreenAreCapped) {
  int areaX, areaY, areaW, areaH;
  Fl::screen_work_area(areaX, areaY, areaW, areaH, 0, 0);
  struct Case {
    const char* settings;
  } cases[] = {
      {"[POSITION]\r\nW=100000\r\nH=100000\r\n"},
      {"[POSITION]\r\nW=2147483647\r\nH=2147483647\r\n"},
      {"[POSITION]\r\nX=2147483647\r\nY=-2147483648\r\nW=900\r\nH=700\r\n"},
      {"[POSITION]\r\nX=-2147483648\r\nY=2147483647\r\nW=-2147483648\r\nH=2147483647\r\n"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.settings);
    Stop();
    WriteSettings(t.settings);
    DialogMain& c = Start();
    Settle();
    // The whole window lies on the screen's work area.
    EXPECT_GE(c.mainWindow->x(), areaX);
    EXPECT_GE(c.mainWindow->y(), areaY);
    EXPECT_LE(c.mainWindow->x() + c.mainWindow->w(), areaX + areaW);
    EXPECT_LE(c.mainWindow->y() + c.mainWindow->h(), areaY + areaH);
    EXPECT_LT(c.logWindow->x(), areaX + areaW);
    EXPECT_LT(c.logWindow->y(), areaY + areaH);
    // The overlay's fill follows the window, not the file.
    EXPECT_EQ(c.overlayBox->fillpixels().size(),
              size_t(c.overlayBox->w()) * size_t(c.overlayBox->h()) * 4);
    EXPECT_LE(c.overlayBox->w(), areaW);
    LoadImage(Ramp(64, 48, 0, 4000));
    ExpectStillWorking();
    // What is written back is the size the window had.
    const int w = c.mainWindow->w(), h = c.mainWindow->h();
    c.CloseWindows();
    const std::string saved = ReadFile("Quorvel.ini");
    EXPECT_NE(saved.find("W=" + std::to_string(w) + "\r\nH=" + std::to_string(h)),
              std::string::npos)
        << saved;
  }
}

}  // namespace
