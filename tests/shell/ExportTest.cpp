// Export through the menu: the PNG of what the viewer shows, the resampled RAW file with its
// sidecar, the same samples in one TIFF file, the names the chooser gives, every failure box,
// and the window handed back.
#include "../widgets/WidgetCapture.h"

#include <FL/Fl_Choice.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_PNG_Image.H>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Fl_ImageViewer.h"
#include "Fl_TransBox.h"
#include "RawImageFixture.h"

namespace {

enum Entry { kPng = 0, kRaw = 1, kTiff = 2 };

class ExportTest : public RawImageFixture {
protected:
  // Picks the export menu entry as a click or its shortcut would, answers the chooser with
  // `answer` and waits until the window is handed back.
  void Export(Entry entry, const std::string& answer) {
    chooserAnswer = answer;
    controller->exportMenu->picked(&controller->exportMenu->menu()[entry]);
    EXPECT_FALSE(controller->mainGroup->active());
    EXPECT_TRUE(controller->BusyShown());
    EXPECT_STREQ(controller->BusyText(), "...WAIT WHILE SAVING IMAGE...");
    ASSERT_TRUE(PumpUntil([this] { return !controller->BusyShown(); }));
    EXPECT_TRUE(controller->mainGroup->active());
    EXPECT_STREQ(controller->BusyText(), "...WAIT WHILE CALCULATING...");
  }

  // A 60 x 40 image shown at zoom 0.5 with the given resize method.
  RawImage ShowHalfSize(int method) {
    const RawImage image = Ramp(60, 40, 0, 4000);
    LoadImage(image);
    controller->resizeChoice->value(method);
    TypeZoom(0.5);
    EXPECT_TRUE(WaitForZoom());
    EXPECT_EQ(controller->viewer->imgw(), 30);
    return image;
  }

  static std::string SampleBytes(const RAWProcessor& p) {
    return RawBytes(std::vector<uint16_t>(p.GetPixels(), p.GetPixels() + p.GetPixelCount()));
  }

  // The samples resampled by the engine to 30 x 20 with the kernel, inverted on request.
  static std::string Resampled(const RawImage& image, unsigned kernel, bool invert) {
    RAWProcessor source;
    const std::string bytes = RawBytes(image.samples);
    source.LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), image.height);
    std::unique_ptr<RAWProcessor> copy(source.Rescale(30, 20, kernel));
    if (invert) copy->InvertLevels();
    return SampleBytes(*copy);
  }

  static std::string Sidecar(const std::string& escapedName) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<file name=\"" + escapedName +
           "\">\r\n\t<sizes>\r\n\t\t<source width=\"60\" height=\"40\" />\r\n"
           "\t\t<scaled width=\"30\" height=\"20\" />\r\n\t</sizes>\r\n</file>\r\n";
  }

  void ExpectOneBox(const char* text, const char* caption, MessageIcon icon, unsigned ms) {
    const std::vector<RecordedBox> seen = Boxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, text);
    EXPECT_EQ(seen[0].caption, caption);
    EXPECT_EQ(seen[0].icon, icon);
    EXPECT_EQ(seen[0].milliseconds, ms);
  }
};

TEST_F(ExportTest, PngHoldsTheDisplayedPicture) {
  DialogMain& c = Start();
  ShowHalfSize(2);
  c.thresholdButton->value(1);
  c.DispatchWidget(c.thresholdButton);
  ASSERT_TRUE(WaitForZoom());
  std::filesystem::create_directory(folder + "a.old");
  WriteFile("old.png", "not a picture");
  const CapturedImage shown = CaptureWidget(*c.viewer, FL_BLACK);
  struct Case {
    std::string answer;
    std::string written;
  } cases[] = {
      {folder + "shot", folder + "shot.png"},
      {folder + "a.old/shot", folder + "a.old/shot"},  // a '.' in the folder counts
      {folder + "old.png", folder + "old.png"},         // replaced whole
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.answer);
    boxes.clear();
    Export(kPng, t.answer);
    ExpectOneBox("Save PNG image file success.\n(This dialog automatically close in 5sec.",
                 "Save to PNG", MessageIcon::Information, 5000);
    Fl_PNG_Image png(t.written.c_str());
    ASSERT_EQ(png.fail(), 0);
    ASSERT_EQ(png.w(), 30);
    ASSERT_EQ(png.h(), 20);
    ASSERT_EQ(png.d(), 1);
    const auto* gray = reinterpret_cast<const uint8_t*>(png.data()[0]);
    int mismatches = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) mismatches += gray[y * 30 + x] != shown.at(x, y).r;
    EXPECT_EQ(mismatches, 0);
  }
  ASSERT_EQ(chooserCalls.size(), 3u);
  EXPECT_EQ(chooserCalls[0].kind, ChooserKind::SaveFile);
  EXPECT_EQ(chooserCalls[0].title, "Select PNG file to save.");
  EXPECT_EQ(chooserCalls[0].filter, "PNG Image\t*.png");
  EXPECT_EQ(chooserCalls[0].folder, programFolder);
}

TEST_F(ExportTest, RawHoldsTheResampledLevelsAndItsSidecarTheSizes) {
  struct Case {
    int method;
    unsigned kernel;
    bool displayInverted;
  } cases[] = {{0, 0, true}, {1, 1, false}, {2, 2, true}, {3, 4, false}};
  DialogMain& c = Start();
  for (const Case& t : cases) {
    SCOPED_TRACE(t.method);
    const RawImage image = ShowHalfSize(t.method);
    c.invert = t.displayInverted;
    boxes.clear();
    Export(kRaw, folder + "scan");
    ExpectOneBox("Save RAW image file success.\n(This dialog automatically close in 5sec.",
                 "Save to RAW", MessageIcon::Information, 5000);
    // Not inverted on screen: the file holds the levels inverted.
    EXPECT_EQ(ReadFile("scan.img"), Resampled(image, t.kernel, !t.displayInverted));
    EXPECT_EQ(ReadFile("scan.img.xml"), Sidecar(folder + "scan.img"));
    if (t.kernel == 4) {
      EXPECT_NE(ReadFile("scan.img"), Resampled(image, 3, true));
    }
    EXPECT_EQ(c.processor->width, 60u);  // the loaded image is not changed
  }
  EXPECT_EQ(chooserCalls.back().title, "Select RAW/IMG file to save.");
  EXPECT_EQ(chooserCalls.back().filter, "RAW Image\t*.raw\nIMG Image\t*.img");

  // Any name gives well-formed XML; a '.' in the folder keeps the name as it is.
  std::filesystem::create_directory(folder + "d.old");
  const std::string odd = folder + "d.old/a&b<c>\"d\"\tx";
  Export(kRaw, odd);
  EXPECT_EQ(ReadFile("d.old/a&b<c>\"d\"\tx.xml"),
            Sidecar(folder + "d.old/a&amp;b&lt;c&gt;&quot;d&quot;&#9;x"));
  EXPECT_FALSE(std::filesystem::exists(odd + ".img"));

  // A byte that is not UTF-8 is replaced in the written name, and the sidecar follows it.
  Export(kRaw, folder + "bad\xFF");
  EXPECT_EQ(ReadFile("bad\xEF\xBF\xBD.img.xml"), Sidecar(folder + "bad\xEF\xBF\xBD.img"));
  EXPECT_FALSE(std::filesystem::exists(folder + "bad\xFF.img.xml"));
}

TEST_F(ExportTest, TiffHoldsTheSamplesOfTheRawEntryInOneFile) {
  DialogMain& c = Start();
  for (const bool displayInverted : {false, true}) {
    SCOPED_TRACE(displayInverted);
    const RawImage image = ShowHalfSize(2);
    c.invert = displayInverted;
    boxes.clear();
    Export(kTiff, folder + "scan");
    ExpectOneBox("Save TIFF image file success.\n(This dialog automatically close in 5sec.",
                 "Save to TIFF", MessageIcon::Information, 5000);
    LoadResult result;
    const auto written = OpenImage(folder + "scan.tif", OpenOptions{}, &result);
    ASSERT_NE(written, nullptr) << LoadFailureText(result);
    RAWProcessor back;
    ASSERT_TRUE(written->LoadFrame(0, back, nullptr).ok());
    EXPECT_EQ(back.width, 30u);
    EXPECT_EQ(SampleBytes(back), Resampled(image, 2, !displayInverted));
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "scan.tif.xml"));
  EXPECT_EQ(chooserCalls.back().title, "Select TIFF file to save.");
  EXPECT_EQ(chooserCalls.back().filter, "TIFF\t*.tif");
  // A name in a folder that is not there gets the failure box.
  boxes.clear();
  Export(kTiff, folder + "missing/scan.tif");
  ExpectOneBox("Save TIFF image failure !\nCheck file system access.", "Save to TIFF",
               MessageIcon::Error, 0);
}

TEST_F(ExportTest, FailuresAreReportedAndTheWindowComesBack) {
  Start();
  ShowHalfSize(0);
  std::filesystem::create_directory(folder + "dir.png");
  std::filesystem::create_directory(folder + "y.raw.xml");
  WriteFile("y.raw", "old samples");
  WriteFile("locked.png", "old picture");
  WriteFile("locked.raw", "old levels");
  for (const char* name : {"locked.png", "locked.raw"})
    std::filesystem::permissions(folder + name, std::filesystem::perms::owner_read);
  struct Case {
    Entry entry;
    std::string answer;
    const char* text;  // null: no box
    const char* caption;
  } cases[] = {
      // Exists, and its folder takes no new file.
      {kPng, "/proc/self/./status", "Cannot write PNG file!\nMaybe access denied.", "ERROR:"},
      // A folder of that name cannot give way to the picture.
      {kPng, folder + "dir.png", "Cannot write PNG file!\nMaybe access denied.", "ERROR:"},
      {kPng, folder + "missing/x.png", "Save PNG image failure !\nCheck file system access.",
       "Save to PNG"},
      {kRaw, folder + "missing/x.raw", "Save RAW image failure !\nCheck file system access.",
       "Save to RAW"},
      // The sizes cannot be written, so the samples are not either: the old file stays.
      {kRaw, folder + "y.raw", "Save RAW image failure !\nCheck file system access.",
       "Save to RAW"},
      // A file the user made read-only is not replaced.
      {kPng, folder + "locked.png", "Cannot write PNG file!\nMaybe access denied.", "ERROR:"},
      {kRaw, folder + "locked.raw", "Save RAW image failure !\nCheck file system access.",
       "Save to RAW"},
      {kPng, "", nullptr, nullptr},
      {kRaw, "", nullptr, nullptr},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.answer);
    boxes.clear();
    Export(t.entry, t.answer);
    if (t.text == nullptr) {
      EXPECT_TRUE(Boxes().empty());
    } else {
      ExpectOneBox(t.text, t.caption, MessageIcon::Error, 0);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder + "dir.png"));
  EXPECT_TRUE(std::filesystem::is_directory(folder + "y.raw.xml"));
  EXPECT_EQ(ReadFile("y.raw"), "old samples");
  EXPECT_EQ(ReadFile("locked.png"), "old picture");
  EXPECT_EQ(ReadFile("locked.raw"), "old levels");
  EXPECT_FALSE(std::filesystem::exists(folder + "locked.raw.xml"));
  // Only what was there before is left; no temporary files.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dir.png", "image.raw", "locked.png", "locked.raw",
                                            "y.raw", "y.raw.xml"}));
}

TEST_F(ExportTest, WithoutAnImageTheExportIsRefusedBeforeTheChooser) {
  DialogMain& c = Start();
  for (const Entry entry : {kPng, kRaw}) {
    boxes.clear();
    c.exportMenu->picked(&c.exportMenu->menu()[entry]);
    EXPECT_TRUE(c.mainGroup->active());
    EXPECT_FALSE(c.BusyShown());
    ExpectOneBox("No image to save !\nThe view is empty.",
                 entry == kPng ? "Save to PNG" : "Save to RAW", MessageIcon::Warning, 0);
  }
  Settle();
  EXPECT_TRUE(chooserCalls.empty());
}

}  // namespace
