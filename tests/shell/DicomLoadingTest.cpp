// The DICOM route: real files shown through their own window, windows and inversion taken
// from the file, refused pixel data, and the choice of route for dropped and chosen names.
// (Sample widths other than 16 bits are the imaging layer's, tested there.)
#include <FL/Fl_Light_Button.H>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Fl_HistogramDrawer.h"
#include "Fl_ImageViewer.h"
#include "RawImageFixture.h"

namespace {

const std::string kTestFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

// A small explicit-VR little-endian file: preamble, "DICM", then the elements the route
// reads. Null texts leave their element out.
struct SyntheticDicom {
  uint16_t rows;
  uint16_t columns;
  uint16_t bitsStored;
  const char* centre;    // (0028,1050) DS
  const char* width;     // (0028,1051) DS
  const char* lutShape;  // (2050,0020) CS
  std::string pixels;    // (7FE0,0010) OW value
};

void AppendLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// Tag, VR, 16-bit length, value padded to even length (texts with a space, binary with 0).
void ShortElement(std::string& out, uint32_t tag, const char* vr, std::string value) {
  if (value.size() % 2) value += vr[0] == 'U' ? '\0' : ' ';
  AppendLe(out, tag >> 16, 2);
  AppendLe(out, tag & 0xFFFF, 2);
  out += vr;
  AppendLe(out, static_cast<uint32_t>(value.size()), 2);
  out += value;
}

std::string Us(uint16_t v) {
  std::string s;
  AppendLe(s, v, 2);
  return s;
}

std::string DicomBytes(const SyntheticDicom& d) {
  std::string out(128, '\0');
  out += "DICM";
  ShortElement(out, 0x00280010, "US", Us(d.rows));
  ShortElement(out, 0x00280011, "US", Us(d.columns));
  ShortElement(out, 0x00280101, "US", Us(d.bitsStored));
  if (d.centre) ShortElement(out, 0x00281050, "DS", d.centre);
  if (d.width) ShortElement(out, 0x00281051, "DS", d.width);
  if (d.lutShape) ShortElement(out, 0x20500020, "CS", d.lutShape);
  AppendLe(out, 0x7FE0, 2);
  AppendLe(out, 0x0010, 2);
  out += "OW";
  AppendLe(out, 0, 2);
  AppendLe(out, static_cast<uint32_t>(d.pixels.size()), 4);
  out += d.pixels;
  return out;
}

class DicomLoadingTest : public RawImageFixture {
protected:
  void LoadDicom(const std::string& path) {
    controller->LoadDicomFile(path.c_str());
    ASSERT_TRUE(WaitForZoom());
    EXPECT_FALSE(controller->loading);
  }

  // A 16-bit synthetic file with levels 0..4095 in a 8 x 4 image.
  std::string Synthetic(const char* name, const char* centre, const char* width,
                        const char* lutShape = nullptr) const {
    return WriteFile(name, DicomBytes({4, 8, 12, centre, width, lutShape,
                                       RawBytes(Ramp(8, 4, 0, 4095).samples)}));
  }

  std::vector<uint16_t> Samples() const {
    const uint16_t* p = controller->processor->GetPixels();
    return std::vector<uint16_t>(p, p + controller->processor->GetPixelCount());
  }
};

TEST_F(DicomLoadingTest, RealFilesAreShownThroughTheirOwnWindow) {
  struct Case {
    const char* file;
    uint32_t rows, columns;
    uint16_t first, middle, last;  // samples at (0, 0), (rows / 2, columns / 3), the end
    uint16_t low, high;            // 0 = up to maxLevel
  } cases[] = {
      // Window centre 600, width 1600.
      {"MR_small.dcm", 64, 64, 905, 200, 862, 0, 1400},
      // No window in the file.
      {"CT_small.dcm", 128, 128, 175, 1642, 909, 0, 0},
      // 32 bits stored: the top 16 bits of each sample.
      {"rtdose_1frame.dcm", 10, 10, 19, 14, 12, 0, 0},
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

    const uint16_t high = t.high != 0 ? t.high : c.processor->maxLevel;
    EXPECT_EQ(c.levelWindow.low, t.low);
    EXPECT_EQ(c.levelWindow.high, high);
    EXPECT_NE(c.levelWindow.stamp, 0u);
    EXPECT_EQ(c.histogram->thresholdlow(), t.low);
    EXPECT_EQ(c.histogram->thresholdhigh(), high);
    EXPECT_TRUE(c.thresholdButton->value());
    EXPECT_FALSE(c.invert);
    EXPECT_STREQ(c.rawHeightField->value(), std::to_string(t.rows).c_str());
    EXPECT_EQ(c.currentPath, path);
    EXPECT_STREQ(c.mainWindow->label(), path.c_str());
    EXPECT_EQ(LogText().rfind("Load DCM time took ", 0), 0u);

    std::vector<uint8_t> expected;
    for (const uint16_t s : samples) expected.push_back(WindowedGray(s, c.levelWindow, false));
    EXPECT_EQ(DisplayedGray(), expected);
    ASSERT_NE(c.viewer->image(), nullptr);
    EXPECT_EQ(c.viewer->image()->w(), int(t.columns));
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(DicomLoadingTest, WindowAndInversionComeFromTheFile) {
  struct Case {
    const char* centre;
    const char* width;
    uint16_t low, high;  // high 0 = maxLevel
  } cases[] = {
      {"2048", "4096", 0, 4096},
      {"0", "4001", 0, 4000},
      {"100", "1000", 0, 600},
      {"1000", "500", 750, 1250},
      {nullptr, nullptr, 0, 0},
      {nullptr, "1000", 0, 1000},
      {"500", "0", 500, 0},  // an empty window falls back to the maximum level
      {"3000", "-1", 0, 65535},  // a negative width is a huge unsigned one
      {"60000", "20000", 50000, 65535},  // the high end stays a 16-bit level
  };
  DialogMain& c = Start();
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.centre ? t.centre : "-") + " / " + (t.width ? t.width : "-"));
    LoadDicom(Synthetic("window.dcm", t.centre, t.width));
    EXPECT_EQ(c.processor->maxLevel, 4095);
    EXPECT_EQ(c.levelWindow.low, t.low);
    EXPECT_EQ(c.levelWindow.high, t.high != 0 ? t.high : 4095);
  }

  c.settings.invert = false;
  LoadDicom(Synthetic("inverse.dcm", "2048", "4096", "INVERSE"));
  EXPECT_TRUE(c.invert);
  std::vector<uint8_t> expected;
  for (const uint16_t s : Samples()) expected.push_back(WindowedGray(s, c.levelWindow, true));
  EXPECT_EQ(DisplayedGray(), expected);
  LoadDicom(Synthetic("identity.dcm", "2048", "4096", "IDENTITY"));
  EXPECT_FALSE(c.invert);
  LoadDicom(Synthetic("inverse.dcm", "2048", "4096", "INVERSE"));
  LoadImage(Ramp(8, 4, 0, 4095));
  EXPECT_FALSE(c.invert);  // a RAW load takes the INVERT option again
  EXPECT_FALSE(c.thresholdButton->value());
}

TEST_F(DicomLoadingTest, UnusablePixelDataIsRefusedAndThePreviousImageStays) {
  const std::string shortData =
      WriteFile("short.dcm", DicomBytes({4, 8, 16, nullptr, nullptr, nullptr,
                                         RawBytes(Ramp(8, 3, 0, 900).samples)}));
  const std::string tooWide = WriteFile(
      "wide.dcm", DicomBytes({1, 2, 40, nullptr, nullptr, nullptr, std::string(16, '\1')}));
  const std::string noRows = WriteFile(
      "rows.dcm", DicomBytes({0, 2, 16, nullptr, nullptr, nullptr, std::string(4, '\1')}));
  const std::string refused[] = {
      kTestFiles + "JPEG-lossy.dcm",     // compressed: no value of its own
      kTestFiles + "liver_1frame.dcm",   // one bit per pixel: an eighth of the bytes
      shortData, tooWide, noRows,
  };
  DialogMain& c = Start();
  const RawImage image = Ramp(30, 20, 0, 900);
  LoadImage(image);
  const std::string title = c.mainWindow->label();
  const std::string log = LogText();
  const std::vector<uint8_t> shown = DisplayedGray();
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    boxes.clear();
    c.LoadDicomFile(path.c_str());
    const std::vector<RecordedBox> seen = Boxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Unsupported or incomplete DICOM pixel data:\n" + path + "\n");
    EXPECT_EQ(seen[0].caption, "Load Failure:");
    EXPECT_EQ(seen[0].icon, MessageIcon::Warning);
    EXPECT_EQ(c.processor->width, 30u);
    EXPECT_EQ(Samples(), image.samples);
    EXPECT_EQ(DisplayedGray(), shown);
    EXPECT_NE(c.viewer->image(), nullptr);
    EXPECT_EQ(c.mainWindow->label(), title);
    EXPECT_EQ(LogText(), log);
    EXPECT_FALSE(c.thresholdButton->value());
    EXPECT_FALSE(c.loading);
  }
}

TEST_F(DicomLoadingTest, UnreadableFilesChangeNothing) {
  DialogMain& c = Start();
  LoadImage(Ramp(30, 20, 0, 900));
  const std::string log = LogText();
  const std::string title = c.mainWindow->label();
  // Not a DICOM file at all: silent, untouched.
  c.LoadDicomFile(WriteFile("plain.dcm", std::string(300, 'x')).c_str());
  EXPECT_TRUE(Boxes().empty());
  // A name that leads to no file is named as such, and changes nothing either.
  c.LoadDicomFile((folder + "missing.dcm").c_str());
  const std::vector<RecordedBox> seen = Boxes();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Failed to load file:" + folder + "missing.dcm\nno such file\n");
  EXPECT_EQ(seen[0].caption, "Load Failure:");
  EXPECT_EQ(LogText(), log);
  EXPECT_EQ(c.mainWindow->label(), title);
  EXPECT_EQ(c.processor->width, 30u);
  // A DICOM file without image information empties the log and keeps the image.
  boxes.clear();
  c.LoadDicomFile(WriteFile("empty.dcm", std::string(128, '\0') + "DICM").c_str());
  EXPECT_EQ(LogText(), "");
  EXPECT_EQ(c.processor->width, 30u);
  EXPECT_EQ(c.mainWindow->label(), title);
  EXPECT_TRUE(Boxes().empty());
  // Nothing stays open after a failure.
  LoadDicom(kTestFiles + "MR_small.dcm");
  EXPECT_EQ(c.processor->width, 64u);
  // The route does not run while another load does.
  c.loading = true;
  c.LoadDicomFile((kTestFiles + "CT_small.dcm").c_str());
  EXPECT_EQ(c.processor->width, 64u);
}

TEST_F(DicomLoadingTest, DroppedAndChosenNamesTakeTheirRoute) {
  DialogMain& c = Start();
  std::ifstream in(kTestFiles + "MR_small.dcm", std::ios::binary);
  const std::string dicom{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::create_directory(folder + "series.dcm");
  for (const char* name : {"a.Dcm", "a.raw", "x.dcm.raw", "series.dcm/img01.raw"})
    WriteFile(name, dicom);
  struct Case {
    const char* how;  // "drop" or "chooser"
    std::string text;
    bool dicomRoute;
  } cases[] = {
      {"drop", folder + "a.Dcm", true},
      {"drop", folder + "a.Dcm\r\n" + folder + "a.raw\r\n", true},
      {"drop", "file://" + folder + "a.Dcm\r\n", true},
      {"drop", folder + "a.raw\n" + folder + "a.Dcm", false},
      {"drop", folder + "x.dcm.raw", false},
      {"drop", ".dcm", false},
      {"chooser", folder + "a.Dcm", false},
      {"chooser", folder + "series.dcm/img01.raw", true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.how) + " " + t.text);
    c.thresholdButton->value(0);
    c.rawHeightField->value("3072");
    if (t.how == std::string("drop")) {
      c.OnDropFile(t.text.c_str());
    } else {
      chooserAnswer = t.text;
      c.LoadImageFile(nullptr);
    }
    ASSERT_TRUE(WaitForZoom());
    // Only the DICOM route sets the height field to the rows and switches threshold on.
    EXPECT_EQ(c.thresholdButton->value() != 0, t.dicomRoute);
    EXPECT_EQ(std::string(c.rawHeightField->value()), t.dicomRoute ? "64" : "3072");
  }
  const std::vector<RecordedBox> seen = Boxes();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Failed to load file:.dcm\nno such file\n");
}

}  // namespace
