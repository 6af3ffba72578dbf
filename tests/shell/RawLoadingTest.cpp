// The RAW route: files of every layout read through LoadImageFile (or with a layout of their
// own, stepping through their frames), our export's sidecar, failed reads, the file chooser
// and its hand-over of DICOM names, and the path preparation of dropped names.
#include <FL/Fl_Button.H>
#include <FL/Fl_Light_Button.H>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Fl_HistogramDrawer.h"
#include "Fl_ImageViewer.h"
#include "RawImageFixture.h"

namespace {

using RawLoadingTest = RawImageFixture;

std::string InfoText(const RAWProcessor& p) {
  char text[256];
  std::snprintf(text, sizeof text,
                "Image information update:\nPixels count = %u ( %u x %u )\n"
                "Image levels, min = %d | med = %d | max = %d\n",
                p.GetPixelCount(), p.width, p.height, p.minLevel, p.medLevel, p.maxLevel);
  return text;
}

struct LayoutCase {
  const char* name;
  std::string bytes;
  const char* heightText;
  bool swap;
  bool singleByte;
  uint32_t width, height, pixelCount;
  uint16_t minLevel, maxLevel;
};

TEST_F(RawLoadingTest, ReadsEveryLayoutAndShowsTheFullRangeInverted) {
  // 63 x 47 samples plus 5 left over and an odd last byte.
  RawImage odd = Ramp(63, 47, 40, 4000);
  for (int i = 0; i < 5; ++i) odd.samples.push_back(4001);
  std::string singleBytes;
  for (int i = 0; i < 1000; ++i) singleBytes += static_cast<char>(i % 256);
  const std::string twoColumns = RawBytes(Ramp(2, 3072, 0, 65535).samples);
  const LayoutCase cases[] = {
      {"little-endian, odd sizes", RawBytes(odd.samples) + "x", "47", false, false, 63, 47,
       63 * 47 + 5, 40, 4001},
      {"big-endian with SWAP", RawBytes(odd.samples, true), "47", true, false, 63, 47,
       63 * 47 + 5, 40, 4001},
      {"single byte", singleBytes, "10", false, true, 100, 10, 1000, 0, 255},
      {"empty height field", twoColumns, "", false, false, 2, 3072, 6144, 0, 65535},
      {"height 0", twoColumns, "0", false, false, 2, 3072, 6144, 0, 65535},
      {"height not a number", twoColumns, "abc", false, false, 2, 3072, 6144, 0, 65535},
      {"negative height", twoColumns, "-5", false, false, 2, 3072, 6144, 0, 65535},
  };
  DialogMain& c = Start();
  for (const LayoutCase& t : cases) {
    SCOPED_TRACE(t.name);
    c.settings.swap = t.swap;
    c.settings.singleByte = t.singleByte;
    c.invert = false;
    const std::string path = WriteFile("layout.raw", t.bytes);
    Load(path, t.heightText);
    ASSERT_NE(c.processor, nullptr);
    const RAWProcessor& p = *c.processor;
    EXPECT_TRUE(p.loaded);
    EXPECT_EQ(p.width, t.width);
    EXPECT_EQ(p.height, t.height);
    EXPECT_EQ(p.GetPixelCount(), t.pixelCount);
    EXPECT_EQ(p.minLevel, t.minLevel);
    EXPECT_EQ(p.maxLevel, t.maxLevel);
    EXPECT_TRUE(c.invert);  // from the INVERT option
    EXPECT_STREQ(c.mainWindow->label(), path.c_str());
    EXPECT_EQ(c.currentPath, path);
    EXPECT_EQ(c.viewer->imgw(), static_cast<int>(t.width));
    EXPECT_EQ(c.viewer->imgh(), static_cast<int>(t.height));
    EXPECT_EQ(std::string(c.widthField->value()), std::to_string(t.width));
    EXPECT_EQ(std::string(c.heightField->value()), std::to_string(t.height));

    // The picture is width x height: the remainder samples are not part of it.
    const std::vector<uint8_t> shown = DisplayedGray();
    ASSERT_EQ(shown.size(), size_t(p.width) * p.height);
    const uint16_t* samples = p.GetPixels();
    size_t wrong = 0;
    for (size_t i = 0; i < shown.size(); ++i)
      wrong += shown[i] != FullRangeGray(samples[i], p.maxLevel, true);
    EXPECT_EQ(wrong, 0u);

    const std::string log = LogText();
    EXPECT_EQ(log.rfind("File loading time took ", 0), 0u) << log;
    // Samples after the last whole row are counted in the log before the image's facts.
    const size_t leftOver = p.GetPixelCount() - size_t(p.width) * p.height;
    const std::string note =
        leftOver == 0 ? ""
                      : std::to_string(leftOver) + " samples after the last whole row are not shown.\n";
    EXPECT_NE(log.find(" ms.\n\n" + note + InfoText(p)), std::string::npos) << log;
    EXPECT_NE(log.find("## Image process time took "), std::string::npos) << log;
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(RawLoadingTest, InitialLevelWindowComesFromTheHistogramOrTheLevelRange) {
  DialogMain& c = Start();
  // Dense levels (200 samples each) give a window with its low end forced to 0.
  LoadImage(Ramp(200, 100, 1000, 1099));
  RAWProcessor reference;
  reference.LoadFromMemory(reinterpret_cast<const uint8_t*>(ReadFile("image.raw").data()),
                           200 * 100 * 2, 100);
  LevelWindow automatic{};
  ASSERT_TRUE(reference.GetAutoLevelWindow(automatic));
  EXPECT_NE(c.levelWindow.stamp, 0u);
  EXPECT_EQ(c.levelWindow.low, 0);
  EXPECT_EQ(c.levelWindow.high, automatic.high);
  EXPECT_NE(LogText().find("\nThreshold min = 0, max = " + std::to_string(automatic.high)),
            std::string::npos);
  // Sparse levels: no dense run, so the window is the level range.
  LoadImage(Ramp(40, 30, 300, 3000));
  EXPECT_NE(c.levelWindow.stamp, 0u);
  EXPECT_EQ(c.levelWindow.low, 300);
  EXPECT_EQ(c.levelWindow.high, 3000);
}

TEST_F(RawLoadingTest, LoadResetsThresholdInvertAndPopup) {
  DialogMain& c = Start();
  LoadImage(Ramp(40, 30, 0, 4095));
  c.thresholdButton->value(1);
  c.invert = false;
  c.levelPopup->show();
  LoadImage(Ramp(50, 20, 0, 1000));
  EXPECT_EQ(c.thresholdButton->value(), 0);
  EXPECT_TRUE(c.invert);
  EXPECT_FALSE(c.levelPopup->visible());
  c.settings.invert = false;
  LoadImage(Ramp(50, 20, 0, 1000));
  EXPECT_FALSE(c.invert);
  EXPECT_EQ(DisplayedGray()[0], FullRangeGray(0, 1000, false));
}

TEST_F(RawLoadingTest, FailedReadKeepsTheImageAndTitleAndRefreshesTheDisplay) {
  struct Case {
    const char* name;
    bool createEmpty;
    const char* cause;
  } cases[] = {{"missing file", false, "no such file"}, {"empty file", true, "is empty"}};
  DialogMain& c = Start();
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    LoadImage(Ramp(40, 30, 0, 4095), "good.raw");
    const std::string title = c.mainWindow->label();
    const std::string bad = t.createEmpty ? WriteFile("empty.raw", "") : folder + "missing.raw";
    c.levelWindow = LevelWindow{};
    const size_t boxesBefore = Boxes().size();
    c.LoadImageFile(bad.c_str());
    ASSERT_TRUE(WaitForZoom());
    const std::vector<RecordedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), boxesBefore + 1);
    EXPECT_EQ(boxes.back().text, "Failed to load file:" + bad + "\n" + t.cause + "\n");
    EXPECT_EQ(boxes.back().caption, "Load Failure:");
    EXPECT_EQ(boxes.back().icon, MessageIcon::Warning);
    EXPECT_EQ(c.mainWindow->label(), title);
    EXPECT_EQ(c.currentPath, folder + "good.raw");
    EXPECT_EQ(c.processor->width, 40u);
    EXPECT_TRUE(c.processor->loaded);
    EXPECT_NE(c.levelWindow.stamp, 0u);  // a fresh window from the samples still held
    EXPECT_NE(c.viewer->image(), nullptr);
    EXPECT_FALSE(c.loading);
    // The previous image is shown again from its samples.
    EXPECT_EQ(DisplayedGray().size(), 40u * 30u);
    EXPECT_TRUE(c.pictureCurrent);
  }
}

// A height above the file's sample count gives no row to show: the file is refused before
// the store takes anything, so the previous image and its title stay.
TEST_F(RawLoadingTest, HeightAboveTheSampleCountIsAFailureThatKeepsThePreviousImage) {
  DialogMain& c = Start();
  LoadImage(Ramp(40, 30, 0, 4095), "good.raw");
  const std::string title = c.mainWindow->label();
  const std::string tiny = WriteFile("tiny.raw", std::string(20, '\x01'));  // 10 samples
  const size_t boxesBefore = Boxes().size();
  Load(tiny, "30");
  const std::vector<RecordedBox> boxes = Boxes();
  ASSERT_EQ(boxes.size(), boxesBefore + 1);
  EXPECT_EQ(boxes.back().text, "Failed to load file:" + tiny + "\nholds no whole row\n");
  EXPECT_EQ(boxes.back().caption, "Load Failure:");
  EXPECT_TRUE(c.processor->loaded);
  EXPECT_EQ(c.processor->width, 40u);
  EXPECT_NE(c.viewer->image(), nullptr);
  EXPECT_EQ(c.currentPath, folder + "good.raw");
  EXPECT_EQ(c.mainWindow->label(), title);
}

TEST_F(RawLoadingTest, FirstFailedReadKeepsTheProgramTitle) {
  DialogMain& c = Start();
  const std::string title = c.mainWindow->label();
  c.LoadImageFile((folder + "missing.raw").c_str());
  ASSERT_TRUE(WaitForLoad());
  EXPECT_EQ(c.mainWindow->label(), title);
  EXPECT_FALSE(c.pictureCurrent);
  EXPECT_NE(LogText().find("*ERROR*\nImage not loaded. size = 0\n"), std::string::npos);
}

TEST_F(RawLoadingTest, ChooserOpensRawAndHandsDicomNamesOn) {
  DialogMain& c = Start();
  const std::string raw = WriteFile("chosen.img", RawBytes(Ramp(30, 20, 0, 900).samples));
  c.rawHeightField->value("20");
  chooserAnswer = raw;
  c.DispatchWidget(c.loadButton);
  ASSERT_TRUE(WaitForZoom());
  ASSERT_EQ(chooserCalls.size(), 1u);
  EXPECT_EQ(chooserCalls[0].kind, ChooserKind::OpenFile);
  EXPECT_EQ(chooserCalls[0].title, "Choose a RAW/DCM image file to open");
  EXPECT_EQ(chooserCalls[0].filter, "RAW Image\t*.raw;*.img\nDICOM\t*.dcm\nTIFF\t*.tif;*.tiff");
  EXPECT_EQ(chooserCalls[0].folder, programFolder);
  EXPECT_EQ(c.currentPath, raw);
  EXPECT_EQ(c.processor->width, 30u);

  // Cancelled: nothing happens. A name with ".dcm" or ".DCM" in it is not read as RAW: the
  // DICOM route says that it is no DICOM file.
  for (const std::string& answer :
       {std::string(), WriteFile("x.dcm.raw", RawBytes(Ramp(60, 20, 0, 900).samples)),
        WriteFile("y.DCM", RawBytes(Ramp(60, 20, 0, 900).samples))}) {
    SCOPED_TRACE(answer);
    boxes.clear();
    chooserAnswer = answer;
    c.LoadImageFile(nullptr);
    ASSERT_TRUE(WaitForLoad());
    EXPECT_EQ(c.processor->width, 30u);
    EXPECT_EQ(c.currentPath, raw);
    EXPECT_FALSE(c.loading);
    const std::vector<RecordedBox> seen = Boxes();
    if (answer.empty()) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].text, "Failed to load file:" + answer + "\nis not a DICOM file\n");
    }
  }
  EXPECT_EQ(chooserCalls.size(), 4u);
}

// During a load the overlay offers another file: its Load File button, or Ctrl+O, opens the
// chooser at once, and the file chosen replaces the load under way.
TEST_F(RawLoadingTest, TheOverlaysLoadFileReplacesTheLoad) {
  DialogMain& c = Start();
  const std::string held = WriteFile("held.raw", RawBytes(Ramp(30, 20, 0, 900).samples));
  const std::string other = WriteFile("other.raw", RawBytes(Ramp(50, 20, 0, 900).samples));
  WaitForWindow();
  c.rawHeightField->value("20");
  EXPECT_FALSE(c.overlayLoadButton->visible());  // nothing to replace
  WorkerHold hold(c.LoadWorker());
  ASSERT_TRUE(hold.Held());
  c.LoadImageFile(held.c_str());
  ASSERT_TRUE(PumpUntil([&] { return c.BusyShown(); }));
  EXPECT_TRUE(c.overlayLoadButton->visible_r());
  EXPECT_NE(std::string(c.overlayLoadButton->tooltip()).find("(Ctrl+O)"), std::string::npos);
  chooserAnswer = other;
  Fl::e_state = FL_CTRL;
  Fl::e_keysym = 'o';
  Fl::e_text = const_cast<char*>("\017");
  Fl::e_length = 1;
  EXPECT_NE(Fl::handle(FL_KEYDOWN, c.mainWindow), 0);  // not dropped: the chooser ran
  Fl::e_state = 0;
  EXPECT_EQ(chooserCalls.size(), 1u);
  ASSERT_TRUE(WaitForLoad());
  ASSERT_TRUE(WaitForZoom());
  EXPECT_EQ(c.currentPath, other);
  EXPECT_EQ(c.processor->width, 50u);
  EXPECT_FALSE(c.BusyShown());
  EXPECT_FALSE(c.overlayLoadButton->visible());
  hold.Release();
  ASSERT_TRUE(PumpUntil([] { return DialogMain::JobsLeftRunning() == 0; }));
  Settle();
  EXPECT_EQ(c.currentPath, other);  // the held load never comes back
  EXPECT_TRUE(Boxes().empty());
}

// The file is read and converted on the load worker while the window goes on repainting; the
// input meanwhile is dropped. Escape gives the load up at once, and so does a close, which does
// not wait for it.
TEST_F(RawLoadingTest, TheWindowStaysPaintedWhileAFileIsRead) {
  DialogMain& c = Start();
  const std::string first = WriteFile("first.raw", RawBytes(Ramp(30, 20, 0, 900).samples));
  const std::string second = WriteFile("second.raw", RawBytes(Ramp(40, 20, 0, 900).samples));
  WaitForWindow();
  enum class End { Read, Escape, Close };
  for (const End end : {End::Read, End::Escape, End::Close}) {
    SCOPED_TRACE(end == End::Read ? "load to its end" : end == End::Escape ? "Escape" : "close");
    WorkerHold hold(c.LoadWorker());
    ASSERT_TRUE(hold.Held());
    c.rawHeightField->value("20");
    const std::string log = LogText();
    c.LoadImageFile(end == End::Read ? first.c_str() : second.c_str());
    EXPECT_TRUE(c.loading);
    EXPECT_FALSE(c.BusyShown());
    // A zoom preset key for the viewer is input: it is dropped at once, not kept for later.
    Fl::focus(c.viewer);
    Fl::e_state = 0;
    Fl::e_keysym = '2';
    Fl::e_text = const_cast<char*>("2");
    Fl::e_length = 1;
    EXPECT_EQ(Fl::handle(FL_KEYDOWN, c.mainWindow), 0);
    // So is a press on the histogram; its release goes the same way, even after the load.
    Fl::e_x = c.histogram->x() + 100;
    Fl::e_y = c.histogram->y() + 20;
    Fl::e_keysym = FL_Button + 1;
    EXPECT_EQ(Fl::handle(FL_PUSH, c.mainWindow), 0);
    // The overlay comes once the load has taken a moment, and the window keeps being drawn.
    ASSERT_TRUE(PumpUntil([&] { return c.BusyShown(); }));
    EXPECT_STREQ(c.BusyText(), kCalculatingText);
    EXPECT_TRUE(c.cancelButton->visible_r());
    c.mainWindow->damage(FL_DAMAGE_ALL);
    ASSERT_TRUE(PumpUntil([&] { return c.mainWindow->damage() == 0; }));
    if (end == End::Escape) {
      // Escape is not dropped: it gives the load up, and the window goes on at once with the
      // image it showed.
      Fl::e_keysym = FL_Escape;
      Fl::e_text = const_cast<char*>("\033");
      EXPECT_NE(Fl::handle(FL_KEYDOWN, c.mainWindow), 0);
      EXPECT_FALSE(c.loading);
      EXPECT_FALSE(c.BusyShown());
      ASSERT_NE(c.mainWindow, nullptr);
      hold.Release();
      ASSERT_TRUE(PumpUntil([] { return DialogMain::JobsLeftRunning() == 0; }));
      Settle();
      EXPECT_EQ(c.currentPath, first);
      EXPECT_EQ(c.processor->width, 30u);
      EXPECT_EQ(LogText(), log);
      EXPECT_TRUE(Boxes().empty());
      EXPECT_TRUE(c.mainGroup->active());
      continue;
    }
    if (end == End::Close) {
      // The close box does not wait for the load: the windows go while it is still held.
      c.mainWindow->do_callback();
      EXPECT_EQ(c.mainWindow, nullptr);
      EXPECT_NE(ReadFile("Quorvel.ini").find("[POSITION]"), std::string::npos);
      hold.Release();
      ASSERT_TRUE(PumpUntil([] { return DialogMain::JobsLeftRunning() == 0; }));
      Settle();
      // What it read was never shown.
      EXPECT_EQ(c.processor->width, 30u);
      EXPECT_EQ(c.currentPath, first);
      break;
    }
    hold.Release();
    ASSERT_TRUE(WaitForLoad());
    ASSERT_TRUE(WaitForZoom());
    const LevelWindow window = c.levelWindow;
    Fl::e_x = c.histogram->x() + 100;
    Fl::e_y = c.histogram->y() + 20;
    Fl::e_keysym = FL_Button + 1;
    EXPECT_EQ(Fl::handle(FL_RELEASE, c.mainWindow), 0);
    EXPECT_EQ(c.levelWindow.low, window.low);
    EXPECT_FALSE(c.BusyShown());
    EXPECT_EQ(c.currentPath, first);
    EXPECT_EQ(c.processor->width, 30u);
    EXPECT_DOUBLE_EQ(c.zoomField->value(), 1.0);
    EXPECT_NE(LogText().find("File loading time took "), std::string::npos);
    // Input is taken again.
    Fl::focus(c.viewer);
    Fl::e_keysym = '2';
    EXPECT_NE(Fl::handle(FL_KEYDOWN, c.mainWindow), 0);
    EXPECT_DOUBLE_EQ(c.zoomField->value(), 0.5);
    c.zoomField->value(1.0);
  }
}

TEST_F(RawLoadingTest, PathPreparation) {
  struct Case {
    const char* input;
    bool convertFirst;
    const char* prepared;
    bool converted;
  } cases[] = {
      {"/tmp/a.raw", false, "/tmp/a.raw", false},
      {"file:///tmp/a.raw", false, "/tmp/a.raw", false},
      {"file:///tmp/a%20b%2Craw", false, "/tmp/a b,raw", false},
      {"/tmp/a%20b.raw", false, "/tmp/a%20b.raw", false},  // not a URI: no escapes
      {"file:///tmp/a.raw\r\n", false, "/tmp/a.raw", false},
      {"file:///tmp/%00%zz%4", false, "/tmp/%00%zz%4", false},
      {"/tmp/\xc3\xa9.raw", false, "/tmp/\xc3\xa9.raw", true},
      {"file:///tmp/%C3%A9.raw", false, "/tmp/\xc3\xa9.raw", true},
      // Converted first, the escapes are still ASCII when the conversion looks.
      {"file:///tmp/%C3%A9.raw", true, "/tmp/\xc3\xa9.raw", false},
      {"file:///tmp/\xc3\xa9.raw", true, "/tmp/\xc3\xa9.raw", true},
      {"/tmp/\xff\xfe.raw", false, "/tmp/\xff\xfe.raw", false},  // not UTF-8: unchanged
      {"/tmp/\xc3.raw", false, "/tmp/\xc3.raw", false},
      {"", false, "", false},
      {nullptr, false, "", false},
  };
  DialogMain& c = Start();
  for (const Case& t : cases) {
    SCOPED_TRACE(t.input ? t.input : "(null)");
    bool converted = !t.converted;
    EXPECT_EQ(c.PreparePath(t.input, t.convertFirst, &converted), t.prepared);
    EXPECT_EQ(converted, t.converted);
  }
}

TEST_F(RawLoadingTest, DroppedUriIsDecodedAndAnEmptyPathIsRefused) {
  DialogMain& c = Start();
  const std::string path = WriteFile("a b\xc3\xa9.raw", RawBytes(Ramp(30, 20, 0, 900).samples));
  Load("file://" + folder + "a%20b%C3%A9.raw\r\n", "20");
  EXPECT_EQ(c.processor->width, 30u);
  EXPECT_EQ(c.currentPath, path);
  EXPECT_STREQ(c.mainWindow->label(), path.c_str());
  EXPECT_TRUE(Boxes().empty());

  c.LoadImageFile("file://");
  const std::vector<RecordedBox> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "No image selected.");
  EXPECT_EQ(boxes[0].caption, "Notice:");
  EXPECT_EQ(boxes[0].icon, MessageIcon::Warning);
  EXPECT_FALSE(c.loading);
  EXPECT_EQ(c.currentPath, path);
}

// The bytes of values stored as samples of the type, in the byte order.
std::string SampleBytes(const std::vector<double>& values, SampleType type, bool bigEndian) {
  std::string bytes;
  for (const double v : values) {
    char raw[8];
    size_t size = 0;
    const auto put = [&](auto stored) {
      size = sizeof stored;
      std::memcpy(raw, &stored, size);
    };
    switch (type) {
      case SampleType::U8: put(static_cast<uint8_t>(v)); break;
      case SampleType::U16: put(static_cast<uint16_t>(v)); break;
      case SampleType::I16: put(static_cast<int16_t>(v)); break;
      case SampleType::U32: put(static_cast<uint32_t>(v)); break;
      case SampleType::I32: put(static_cast<int32_t>(v)); break;
      case SampleType::F32: put(static_cast<float>(v)); break;
      case SampleType::F64: put(v); break;
    }
    if (bigEndian) std::reverse(raw, raw + size);
    bytes.append(raw, size);
  }
  return bytes;
}

// A few layouts of the table through the window's route: every frame shows the file's values
// (through the meaning of its levels) and Page Down / Page Up step through the frames.
TEST_F(RawLoadingTest, LayoutsOpenWithTheirValuesAndFramesStep) {
  struct Row {
    SampleType type;
    bool bigEndian;
    uint64_t offset;
    uint32_t frames;  // asked for; 0: as many as the file holds
    uint32_t stored;
    double low, high;  // the values spread over each frame
  } rows[] = {
      {SampleType::I16, true, 512, 1, 1, -1200, 3000},
      {SampleType::F32, false, 0, 3, 3, -0.25, 0.75},
      {SampleType::U32, true, 100, 0, 2, 70000, 900000},
      {SampleType::F64, true, 8, 2, 2, 1e5, 1e5 + 3},
  };
  DialogMain& c = Start();
  constexpr uint32_t kWidth = 21, kHeight = 13;
  for (const Row& row : rows) {
    SCOPED_TRACE(SampleTypeName(row.type));
    std::vector<std::vector<double>> frames;
    std::string bytes(row.offset, '\7');
    for (uint32_t k = 0; k < row.stored; ++k) {
      std::vector<double> values;
      for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
        const double t = double((i * 7 + k * 13) % (kWidth * kHeight)) / (kWidth * kHeight - 1);
        double v = row.low + (row.high - row.low) * t;
        if (row.type == SampleType::F32) v = static_cast<float>(v);
        if (row.type != SampleType::F32 && row.type != SampleType::F64) v = std::floor(v);
        values.push_back(v);
      }
      bytes += SampleBytes(values, row.type, row.bigEndian);
      frames.push_back(values);
    }
    const std::string path =
        WriteFile(std::string("layout-") + SampleTypeName(row.type) + ".raw", bytes);
    RawLayout layout;
    layout.width = kWidth;
    layout.height = kHeight;
    layout.offset = row.offset;
    layout.sample = row.type;
    layout.bigEndian = row.bigEndian;
    layout.frames = row.frames;
    c.LoadFile(path.c_str(), layout);
    ASSERT_TRUE(WaitForZoom());
    ASSERT_NE(c.source, nullptr);
    ASSERT_EQ(c.source->frames(), row.stored);
    EXPECT_EQ(std::string(c.rawHeightField->value()), std::to_string(kHeight));
    const LevelMeaning meaning = c.source->Meaning();
    EXPECT_FALSE(meaning.LevelIsValue());
    for (uint32_t k = 0; k < row.stored; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k + 1));
      if (k > 0) {
        EXPECT_EQ(PageKey(FL_Page_Down), 1);
      }
      EXPECT_EQ(c.frameIndex, k);
      ASSERT_EQ(c.processor->width, kWidth);
      ASSERT_EQ(c.processor->GetPixelCount(), kWidth * kHeight);
      const bool integer = row.type != SampleType::F32 && row.type != SampleType::F64;
      size_t wrong = 0;
      for (size_t i = 0; i < frames[k].size(); ++i) {
        const double shown = meaning.Value(c.processor->GetPixels()[i]);
        wrong += integer ? !(shown <= frames[k][i] && frames[k][i] < shown + meaning.scale)
                         : std::fabs(shown - frames[k][i]) > meaning.scale * 0.5 * (1 + 1e-9);
      }
      EXPECT_EQ(wrong, 0u);
      const uint16_t first = c.processor->GetPixels()[0];
      EXPECT_EQ(c.LevelValueText(first), " = " + meaning.Text(first));
      const std::string title = row.stored > 1 ? " [frame " + std::to_string(k + 1) + "/" +
                                                     std::to_string(row.stored) + "]"
                                               : "";
      EXPECT_EQ(std::string(c.mainWindow->label()), path + title);
    }
    if (row.stored > 1) {
      EXPECT_EQ(PageKey(FL_Page_Up), 1);
      EXPECT_EQ(c.frameIndex, row.stored - 2);
      EXPECT_NE(LogText().find(std::to_string(row.stored) + " frames: Page Down / Page Up"),
                std::string::npos);
    }
  }
  EXPECT_TRUE(Boxes().empty());
}

// A RAW file of our export reopens at its sidecar's size whatever the height field says, and
// the field then shows that height.
TEST_F(RawLoadingTest, TheSidecarOfOurExportGivesTheSize) {
  DialogMain& c = Start();
  const RawImage image = Ramp(90, 60, 100, 3000);
  RAWProcessor source;
  const std::string bytes = RawBytes(image.samples);
  ASSERT_TRUE(source.LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<uint32_t>(bytes.size()), 60));
  const std::string path = folder + "exported.raw";
  ASSERT_EQ(ExportRaw(source, 45, 30, 0, false, path, nullptr), RawExportOutcome::Written);
  Load(path, "7");
  EXPECT_EQ(c.processor->width, 45u);
  EXPECT_EQ(c.processor->height, 30u);
  EXPECT_EQ(std::string(c.rawHeightField->value()), "30");
  EXPECT_NE(LogText().find("Size from the sidecar exported.raw.xml: 45 x 30.\n"),
            std::string::npos)
      << LogText();
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
