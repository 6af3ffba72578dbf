// The DICOM route: real files shown through their own window and inversion, the causes named
// in the load failure box, the choice of route for names from the command line, a drop and
// the chooser, frames stepped with the page keys, the file's windows stepped with W, the values
// levels stand for, and colour.
// (Sample widths, transfer syntaxes and the level rule are the imaging layer's and the DICOM
// reader's, tested there.)
#include <FL/Fl_Box.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Button.H>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/SyntheticDicom.h"
#include "Fl_HistogramDrawer.h"
#include "Fl_ImageViewer.h"
#include "RawImageFixture.h"

namespace {

const std::string kTestFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DicomLoadingTest : public RawImageFixture {
protected:
  void LoadDicom(const std::string& path) {
    controller->LoadFile(path.c_str());
    ASSERT_TRUE(WaitForZoom());
    EXPECT_FALSE(controller->loading);
  }

  std::vector<uint16_t> Samples() const {
    const uint16_t* p = controller->processor->GetPixels();
    return std::vector<uint16_t>(p, p + controller->processor->GetPixelCount());
  }

  // What the display must hold: the levels through the level window and inversion in force.
  std::vector<uint8_t> Windowed() const {
    std::vector<uint8_t> gray;
    for (const uint16_t s : Samples())
      gray.push_back(WindowedGray(s, controller->levelWindow, controller->invert));
    return gray;
  }

  // A 12-bit synthetic file, 8 x 4, levels 0..4095.
  std::string Ramp12(const char* name, const std::function<void(SyntheticDicom&)>& change) const {
    const std::vector<uint16_t> ramp = Ramp(8, 4, 0, 4095).samples;
    SyntheticDicom d = SyntheticDicom::Of(4, 8, std::vector<int32_t>(ramp.begin(), ramp.end()), change);
    d.bitsStored = 12;
    return WriteFile(name, d.Bytes());
  }

  // Three 2 x 3 frames whose levels are the frame's number times 100 plus the pixel's index.
  std::string ThreeFrames(const char* name) const {
    std::vector<int32_t> samples;
    for (int f = 0; f < 3; ++f)
      for (int i = 0; i < 6; ++i) samples.push_back(f * 100 + i);
    return WriteFile(name, SyntheticDicom::Of(2, 3, samples, [](SyntheticDicom& d) {
                             d.frames = 3;
                           }).Bytes());
  }
};

TEST_F(DicomLoadingTest, RealFilesAreShownThroughTheirOwnWindow) {
  // Levels L = s - base: base is the lowest sample, or the window's low end when that is
  // lower, so that the file's window keeps its low end (it was cut at level 0 before).
  struct Case {
    const char* file;
    uint32_t rows, columns;
    uint16_t first, middle, last;  // levels at (0, 0), (rows / 2, columns / 3), the end
    uint16_t low, high;            // the window in levels
    bool invert;
  } cases[] = {
      // Samples 127..2145; centre 600, width 1600: -200..1399, so base -200.
      {"MR_small.dcm", 64, 64, 905 + 200, 200 + 200, 862 + 200, 0, 1599, false},
      // No window: the lowest to the highest level; base 128.
      {"CT_small.dcm", 128, 128, 175 - 128, 1642 - 128, 909 - 128, 0, 2063, false},
      // 32 bits stored, 795000..1254000: shift 3 from the lowest.
      {"rtdose_1frame.dcm", 10, 10, 56750, 23375, 375, 0, 57375, false},
      // MONOCHROME1 (low values white), no name extension; rescaled window 1600 / 2800.
      {"dicomdirtests/77654033/CR1/6154", 16, 16, 1994, 2569, 2418, 0, 4092, true},
  };
  DialogMain& c = Start();
  for (const Case& t : cases) {
    SCOPED_TRACE(t.file);
    const std::string path = kTestFiles + t.file;
    LoadDicom(path);
    ASSERT_NE(c.processor, nullptr);
    EXPECT_EQ(c.processor->height, t.rows);
    EXPECT_EQ(c.processor->width, t.columns);
    const std::vector<uint16_t> samples = Samples();
    ASSERT_EQ(samples.size(), size_t(t.rows) * t.columns);
    EXPECT_EQ(samples[0], t.first);
    EXPECT_EQ(samples[t.rows / 2 * t.columns + t.columns / 3], t.middle);
    EXPECT_EQ(samples.back(), t.last);

    EXPECT_EQ(c.levelWindow.low, t.low);
    EXPECT_EQ(c.levelWindow.high, t.high);
    EXPECT_NE(c.levelWindow.stamp, 0u);
    EXPECT_EQ(c.histogram->thresholdlow(), t.low);
    EXPECT_EQ(c.histogram->thresholdhigh(), t.high);
    EXPECT_TRUE(c.thresholdButton->value());
    EXPECT_EQ(c.invert, t.invert);
    EXPECT_STREQ(c.rawHeightField->value(), std::to_string(t.rows).c_str());
    EXPECT_EQ(c.currentPath, path);
    EXPECT_STREQ(c.mainWindow->label(), path.c_str());
    EXPECT_EQ(LogText().rfind("Load DCM time took ", 0), 0u);
    EXPECT_EQ(DisplayedGray(), Windowed());
    ASSERT_NE(c.viewer->image(), nullptr);
    EXPECT_EQ(c.viewer->image()->w(), int(t.columns));
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(DicomLoadingTest, WindowAndInversionComeFromTheFile) {
  // 12-bit levels 0..4095. The linear rule: centre c and width w give c - 0.5 -+ (w - 1) / 2.
  struct Case {
    const char* centre;
    const char* width;
    uint16_t low, high;
    int shift;  // levels = samples + shift (the base lowered to the window's low end)
  } cases[] = {
      {"2048", "4096", 0, 4095, 0},
      {"1000", "500", 750, 1249, 0},
      {"100", "1000", 0, 999, 400},      // -400..599
      {nullptr, nullptr, 0, 4095, 0},    // no window: the lowest to the highest level
      {"500", "0", 0, 4095, 0},          // an empty width is no window
      {"60000", "20000", 50000, 65535, 0},  // the high end lies beyond the levels: clamped
  };
  DialogMain& c = Start();
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.centre ? t.centre : "-") + " / " + (t.width ? t.width : "-"));
    LoadDicom(Ramp12("window.dcm", [&](SyntheticDicom& d) {
      d.centre = t.centre;
      d.width = t.width;
    }));
    EXPECT_EQ(c.processor->maxLevel, 4095 + t.shift);
    EXPECT_EQ(c.levelWindow.low, t.low);
    EXPECT_EQ(c.levelWindow.high, t.high);
    EXPECT_FALSE(c.invert);
  }

  c.settings.invert = false;
  struct Shown {
    const char* photometric;
    const char* lutShape;
    bool invert;
  } shown[] = {
      {"MONOCHROME2", "INVERSE", true},
      {"MONOCHROME2", "IDENTITY", false},
      {"MONOCHROME1", nullptr, true},
      {"MONOCHROME1", "INVERSE", true},  // what the X-ray objects write: the same, once
  };
  for (const Shown& t : shown) {
    SCOPED_TRACE(std::string(t.photometric) + " " + (t.lutShape ? t.lutShape : "-"));
    LoadDicom(Ramp12("shown.dcm", [&](SyntheticDicom& d) {
      d.photometric = t.photometric;
      d.lutShape = t.lutShape;
    }));
    EXPECT_EQ(c.invert, t.invert);
    EXPECT_EQ(DisplayedGray(), Windowed());
  }
  LoadImage(Ramp(8, 4, 0, 4095));
  EXPECT_FALSE(c.invert);  // a RAW load takes the INVERT option again
  EXPECT_FALSE(c.thresholdButton->value());
}

TEST_F(DicomLoadingTest, TheBoxNamesWhyAFileGivesNoPicture) {
  const struct {
    std::string path;
    std::string cause;
  } cases[] = {
      {WriteFile("plain.dcm", std::string(300, 'x')), "is not a DICOM file"},
      {WriteFile("bare.dcm", std::string(128, '\0') + "DICM"), "holds no image"},
      {kTestFiles + "reportsi.dcm", "holds no image (Basic Text SR)"},
      {kTestFiles + "rtplan.dcm", "holds no image (RT Plan)"},
      {kTestFiles + "dicomdirtests/DICOMDIR",
       "is a DICOMDIR, an index of other DICOM files, not an image"},
      {WriteFile("mpeg.dcm", SyntheticDicom::Of(2, 2, {1, 2, 3, 4}, [](SyntheticDicom& d) {
                               d.transferSyntax = "1.2.840.10008.1.2.4.100";
                             }).Bytes()),
       "uses a transfer syntax that cannot be decoded: MPEG2 Main Profile / Main Level "
       "(1.2.840.10008.1.2.4.100)"},
      {kTestFiles + "JPEG2000-embedded-sequence-delimiter.dcm",
       "holds damaged compressed data: " },  // the decoder's reason follows
      {kTestFiles + "MR_truncated.dcm", "holds incomplete pixel data: 8130 of 8192 bytes"},
      {WriteFile("huge.dcm", SyntheticDicom::Of(60000, 60000, {}, [](SyntheticDicom& d) {
                               d.pixelBytes = "xx";
                             }).Bytes()),
       "not enough memory for an image of 60000 x 60000"},
  };
  DialogMain& c = Start();
  const RawImage image = Ramp(30, 20, 0, 900);
  LoadImage(image);
  const std::string title = c.mainWindow->label();
  const std::string log = LogText();
  const std::vector<uint8_t> shown = DisplayedGray();
  for (const auto& t : cases) {
    SCOPED_TRACE(t.path);
    boxes.clear();
    c.LoadFile(t.path.c_str());
    ASSERT_TRUE(WaitForLoad());
    const std::vector<RecordedBox> seen = Boxes();
    ASSERT_EQ(seen.size(), 1u);
    const std::string head = "Failed to load file:" + t.path + "\n" + t.cause;
    EXPECT_EQ(seen[0].text.substr(0, head.size()), head);
    EXPECT_EQ(seen[0].text.back(), '\n');
    EXPECT_EQ(seen[0].caption, "Load Failure:");
    EXPECT_EQ(seen[0].icon, MessageIcon::Warning);
    // The previous image, its title and its log stay.
    EXPECT_EQ(c.processor->width, 30u);
    EXPECT_EQ(Samples(), image.samples);
    EXPECT_EQ(DisplayedGray(), shown);
    EXPECT_EQ(c.mainWindow->label(), title);
    EXPECT_EQ(LogText(), log);
    EXPECT_FALSE(c.thresholdButton->value());
    EXPECT_EQ(c.source->Dicom(), nullptr);
    EXPECT_FALSE(c.loading);
  }
  // Nothing stays open after a failure, and a load asked for while another runs replaces it.
  c.LoadFile((kTestFiles + "MR_small.dcm").c_str());
  c.LoadFile((kTestFiles + "CT_small.dcm").c_str());  // the first is still being read
  ASSERT_TRUE(WaitForZoom());
  EXPECT_EQ(c.currentPath, kTestFiles + "CT_small.dcm");
  EXPECT_EQ(c.processor->width, 128u);
  EXPECT_EQ(Boxes().size(), 1u);  // the last failure's; the load given up says nothing
}

TEST_F(DicomLoadingTest, NamesAndContentChooseTheRouteEverywhere) {
  const std::string dicom = FileBytes(kTestFiles + "MR_small.dcm");
  const std::string raw = RawBytes(Ramp(30, 20, 0, 900).samples);
  std::filesystem::create_directory(folder + "series.dcm");
  struct Case {
    const char* name;
    bool dicomContent;
    const char* route;  // "dicom", "raw" or the cause the DICOM route names
  } cases[] = {
      {"a.dcm", true, "dicom"},
      {"a.Dcm", true, "dicom"},    // the content says so
      {"b.Dcm", false, "raw"},     // neither ".dcm" nor ".DCM", and no DICOM content
      {"scan", true, "dicom"},     // no extension at all
      {"scan.raw", true, "dicom"},
      {"x.dcm.raw", false, "is not a DICOM file"},  // ".dcm" in the name
      {"series.dcm/img01.raw", false, "is not a DICOM file"},
      {"pic.raw", false, "raw"},
  };
  for (const Case& t : cases) WriteFile(t.name, t.dicomContent ? dicom : raw);
  for (const char* how : {"command line", "drop", "drop as URI", "chooser"}) {
    for (const Case& t : cases) {
      const std::string path = folder + t.name;
      SCOPED_TRACE(std::string(how) + " " + path);
      if (how == std::string("command line")) {
        Stop();
        Start({"-h20", path});
        DialogMain::StartupLoadTimer(controller.get());
      } else {
        if (!controller) Start();
        controller->rawHeightField->value("20");
        controller->thresholdButton->value(0);
        if (how == std::string("drop")) {
          controller->OnDropFile((path + "\r\n" + folder + "pic.raw").c_str());
        } else if (how == std::string("drop as URI")) {
          controller->OnDropFile(("file://" + path + "\r\n").c_str());
        } else {
          chooserAnswer = path;
          controller->DispatchWidget(controller->loadButton);
        }
      }
      ASSERT_TRUE(WaitForZoom());
      const std::vector<RecordedBox> seen = Boxes();
      boxes.clear();
      const std::string route = t.route;
      if (route == "dicom" || route == "raw") {
        EXPECT_TRUE(seen.empty()) << seen[0].text;
        EXPECT_EQ(controller->currentPath, path);
        // Only the DICOM route sets the height field to the rows and switches threshold on.
        EXPECT_EQ(controller->thresholdButton->value() != 0, route == "dicom");
        EXPECT_EQ(controller->processor->width, route == "dicom" ? 64u : 30u);
        EXPECT_EQ(controller->source->Dicom() != nullptr, route == "dicom");
      } else {
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, "Failed to load file:" + path + "\n" + route + "\n");
      }
    }
  }
}

TEST_F(DicomLoadingTest, PageKeysStepThroughTheFrames) {
  DialogMain& c = Start();
  const std::string path = ThreeFrames("frames.dcm");
  LoadDicom(path);
  const auto frame = [](int f) {
    std::vector<uint16_t> levels;
    for (int i = 0; i < 6; ++i) levels.push_back(static_cast<uint16_t>(f * 100 + i));
    return levels;
  };
  EXPECT_EQ(Samples(), frame(0));
  EXPECT_EQ(std::string(c.mainWindow->label()), path + " [frame 1/3]");
  EXPECT_NE(LogText().find("3 frames: Page Down / Page Up step through them.\n"),
            std::string::npos);
  EXPECT_EQ(c.levelWindow.low, 0);
  EXPECT_EQ(c.levelWindow.high, 205);  // the highest level of all frames, not of the first
  // The user's own window is kept from frame to frame.
  c.levelWindow.low = 50;
  c.levelWindow.high = 150;
  c.histogram->threshold(50, 150);
  c.RenderThreshold();
  ASSERT_TRUE(WaitForZoom());
  const LevelWindow window = c.levelWindow;
  struct Step {
    int key, state;
    int frame;  // shown afterwards
  } steps[] = {
      {FL_Page_Up, 0, 0},  // nothing before the first frame
      {FL_Page_Down, 0, 1}, {FL_Page_Down, 0, 2},
      {FL_Page_Down, 0, 2},  // nor after the last
      {FL_Page_Up, 0, 1},
      {FL_Page_Down, FL_CTRL, 1},  // Ctrl keeps scrolling
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.key) + " to frame " + std::to_string(s.frame));
    EXPECT_EQ(PageKey(s.key, s.state), 1);
    EXPECT_EQ(c.frameIndex, uint32_t(s.frame));
    EXPECT_EQ(Samples(), frame(s.frame));
    EXPECT_EQ(std::string(c.mainWindow->label()),
              path + " [frame " + std::to_string(s.frame + 1) + "/3]");
    EXPECT_EQ(c.levelWindow.low, window.low);
    EXPECT_EQ(c.levelWindow.high, window.high);
    EXPECT_EQ(c.histogram->thresholdlow(), window.low);
    EXPECT_EQ(c.histogram->data().size(), size_t(s.frame * 100 + 5));  // up to the frame's top
    EXPECT_TRUE(c.thresholdButton->value());
    EXPECT_EQ(DisplayedGray(), Windowed());
  }
  EXPECT_NE(LogText().find("Frame 2 of 3\n"), std::string::npos);
  EXPECT_TRUE(Boxes().empty());

  // With threshold mode off a frame is shown at full range.
  c.thresholdButton->value(0);
  c.DispatchWidget(c.thresholdButton);
  ASSERT_TRUE(WaitForZoom());
  EXPECT_EQ(PageKey(FL_Page_Down), 1);
  EXPECT_EQ(Samples(), frame(2));
  EXPECT_FALSE(c.thresholdButton->value());
  std::vector<uint8_t> full;
  for (const uint16_t s : Samples()) full.push_back(FullRangeGray(s, c.processor->maxLevel, c.invert));
  EXPECT_EQ(DisplayedGray(), full);

  // The RAW export writes the frame on display.
  const std::string target = folder + "frame.raw";
  chooserAnswer = target;
  c.exportMenu->picked(&c.exportMenu->menu()[1]);
  ASSERT_TRUE(PumpUntil([&] { return !c.BusyShown(); }));
  std::vector<uint16_t> inverted;  // written the other way round from the display's setting
  for (const uint16_t s : frame(2)) inverted.push_back(c.invert ? s : uint16_t(c.processor->maxLevel - s));
  EXPECT_EQ(ReadFile("frame.raw"), RawBytes(inverted));

  // A single-frame image keeps the page keys for scrolling; so does a RAW image after it.
  LoadDicom(kTestFiles + "MR_small.dcm");
  EXPECT_EQ(std::string(c.mainWindow->label()), kTestFiles + "MR_small.dcm");
  EXPECT_FALSE(c.OnPageKey(1));
  LoadDicom(path);
  EXPECT_TRUE(c.OnPageKey(1));
  ASSERT_TRUE(WaitForZoom());
  LoadImage(Ramp(30, 20, 0, 900));
  EXPECT_FALSE(c.OnPageKey(1));
  EXPECT_EQ(std::string(c.mainWindow->label()), folder + "image.raw");
}

TEST_F(DicomLoadingTest, WStepsThroughTheFilesWindows) {
  DialogMain& c = Start();
  const std::string path = Ramp12("windows.dcm", [](SyntheticDicom& d) {
    d.centre = "2000\\1000\\3000";
    d.width = "1000\\400\\2000";
    d.explanation = "SOFT TISSUE\\LUNG";
  });
  LoadDicom(path);
  // The first window at the load, with the title and button as before.
  EXPECT_EQ(std::string(c.mainWindow->label()), path);
  EXPECT_TRUE(c.windowButton->active());
  EXPECT_NE(std::string(c.windowButton->tooltip()).find("(W)"), std::string::npos);
  EXPECT_EQ(c.levelWindow.low, 1500);
  EXPECT_EQ(c.levelWindow.high, 2499);
  struct Step {
    bool key;  // W, else the button
    const char* which;
    uint16_t low, high;
  } steps[] = {
      {true, "window 2/3: LUNG", 800, 1199},
      {false, "window 3/3", 2000, 3999},  // no explanation
      {true, "window 1/3: SOFT TISSUE", 1500, 2499},  // round to the first
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.which);
    if (s.key) {
      c.OnKeyPressed('w', 0, 0, 0);
    } else {
      c.DispatchWidget(c.windowButton);
    }
    ASSERT_TRUE(WaitForZoom());
    EXPECT_EQ(c.levelWindow.low, s.low);
    EXPECT_EQ(c.levelWindow.high, s.high);
    EXPECT_EQ(c.histogram->thresholdlow(), s.low);
    EXPECT_TRUE(c.thresholdButton->value());
    EXPECT_EQ(DisplayedGray(), Windowed());
    EXPECT_EQ(std::string(c.mainWindow->label()), path + " [" + s.which + "]");
    EXPECT_NE(LogText().find(std::string(s.which) + "\n"), std::string::npos);
  }
  // A file of one window keeps W for nothing, and its title as it was.
  LoadDicom(kTestFiles + "MR_small.dcm");
  EXPECT_FALSE(c.windowButton->active());
  EXPECT_FALSE(c.StepWindow());
  EXPECT_EQ(std::string(c.mainWindow->label()), kTestFiles + "MR_small.dcm");
}

TEST_F(DicomLoadingTest, LevelsShowTheValuesTheyStandFor) {
  DialogMain& c = Start();
  const auto infoAt = [&](int x, int y) {
    c.OnRightClick(x, y);
    std::string text = c.popupInfoBox->label();
    c.levelPopup->hide();
    return text;
  };
  // CT_small: base 128, intercept -1024, so level L stands for L - 896 HU.
  LoadDicom(kTestFiles + "CT_small.dcm");
  const uint16_t first = Samples()[0];  // 47
  EXPECT_EQ(infoAt(0, 0), "Coordination X:Y =    0:   0 / 16bits level value = 47(0x2F) = -849 HU");
  EXPECT_EQ(c.histogram->hovertext(first),
            "47 = -849 HU(" + std::to_string(c.histogram->data()[first]) + ")");
  const std::string log = LogText();
  EXPECT_NE(log.find("Image levels, min = 0 | med = 1031 | max = 2063\n"
                     "Image values, min = -896 HU | med = 135 HU | max = 1167 HU\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Threshold min = 0, max = 2063, wide = 2063\n"
                     "Threshold values, min = -896 HU, max = 1167 HU\n"),
            std::string::npos)
      << log;

  // MR: no unit, the base alone makes a level differ from its value.
  LoadDicom(kTestFiles + "MR_small.dcm");
  EXPECT_EQ(infoAt(0, 0), "Coordination X:Y =    0:   0 / 16bits level value = 1105(0x451) = 905");
  EXPECT_EQ(c.histogram->hovertext(1105).rfind("1105 = 905(", 0), 0u);

  // Levels that are their own values, and RAW files, keep the texts as they were.
  for (const bool dicom : {true, false}) {
    SCOPED_TRACE(dicom ? "DICOM" : "RAW");
    if (dicom) {
      LoadDicom(WriteFile("plain.dcm", SyntheticDicom::Of(1, 2, {0, 300}).Bytes()));
    } else {
      LoadImage(Ramp(30, 20, 0, 300));
    }
    EXPECT_EQ(infoAt(0, 0), "Coordination X:Y =    0:   0 / 16bits level value = 0(0x0)");
    EXPECT_EQ(c.histogram->hovertext(0), "0(" + std::to_string(c.histogram->data()[0]) + ")");
    EXPECT_EQ(LogText().find("values"), std::string::npos);
  }
}

// A frame that does not decode is shown black, named in the log and the title, between frames
// that are shown as they are.
TEST_F(DicomLoadingTest, AFrameThatDoesNotDecodeIsShownBlack) {
  DialogMain& c = Start();
  // RLE frames of 2 x 3 16-bit samples: one literal run per byte plane, high bytes first.
  const auto rle = [](int first, uint32_t segments) {
    std::string high(1, '\x05'), low(1, '\x05');
    for (int i = 0; i < 6; ++i) {
      high += static_cast<char>((first + i) >> 8);
      low += static_cast<char>(first + i);
    }
    std::string frame;
    SyntheticDicom::Put(frame, segments, 4);
    SyntheticDicom::Put(frame, 64, 4);
    SyntheticDicom::Put(frame, 64 + 7, 4);
    frame.resize(64, '\0');
    return frame + high + low;
  };
  const std::string path = WriteFile("broken.dcm", SyntheticDicom::Of(2, 3, {}, [&](SyntheticDicom& d) {
                                       d.transferSyntax = "1.2.840.10008.1.2.5";
                                       d.frames = 3;
                                       d.fragments = {rle(300, 2), rle(400, 1), rle(500, 2)};
                                     }).Bytes());
  LoadDicom(path);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_NE(LogText().find("Frames that do not decode: 1 of 3, each shown black.\n"), std::string::npos);
  EXPECT_EQ(Samples(), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));  // base 300
  EXPECT_EQ(PageKey(FL_Page_Down, 0), 1);
  const std::string why =
      "holds damaged compressed data: the RLE header lists 1 segments where 2 are needed (frame 2 of 3)";
  EXPECT_EQ(Samples(), std::vector<uint16_t>(6, 0));
  EXPECT_EQ(std::string(c.mainWindow->label()), path + " [frame 2/3, shown black: " + why + "]");
  EXPECT_NE(LogText().find("Frame shown black: the file " + why + "\n"), std::string::npos);
  EXPECT_EQ(PageKey(FL_Page_Down, 0), 1);
  EXPECT_EQ(Samples(), (std::vector<uint16_t>{200, 201, 202, 203, 204, 205}));
  EXPECT_EQ(std::string(c.mainWindow->label()), path + " [frame 3/3]");
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(DicomLoadingTest, ColourIsShownAsGreyAndSaysSo) {
  DialogMain& c = Start();
  LoadDicom(kTestFiles + "SC_rgb_rle.dcm");
  EXPECT_NE(LogText().find("Colour image: shown as grey (its luminance).\n"), std::string::npos);
  EXPECT_EQ(c.processor->width, 100u);
  EXPECT_EQ(DisplayedGray(), Windowed());
  LoadDicom(kTestFiles + "MR_small.dcm");
  EXPECT_EQ(LogText().find("Colour"), std::string::npos);
}

}  // namespace
