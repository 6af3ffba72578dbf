// The DICOM import: real files' geometry, samples and window, sample widths other than 16
// bits, the reasons for what it refuses, the route rule for names, and imports from two
// threads at once.
#include <thread>

#include "Imaging.h"
#include "ImagingTestSupport.h"

namespace {

namespace fs = std::filesystem;

const std::string kTestFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

void AppendLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// One explicit-VR little-endian element with a 16-bit length: tag, VR, length, value padded
// to even length (texts with a space, binary values with a zero).
std::string Element(uint32_t tag, const char* vr, std::string value) {
  if (value.size() % 2) value += vr[0] == 'U' ? '\0' : ' ';
  std::string out;
  AppendLe(out, tag >> 16, 2);
  AppendLe(out, tag & 0xFFFF, 2);
  out += vr;
  AppendLe(out, static_cast<uint32_t>(value.size()), 2);
  return out + value;
}

std::string Us(uint16_t v) {
  std::string s;
  AppendLe(s, v, 2);
  return s;
}

// Preamble, "DICM", rows, columns, bits stored, the optional window and LUT shape, then the
// pixel data as OW with a 32-bit length. Null texts leave their element out.
std::string SyntheticDicom(uint16_t rows, uint16_t columns, uint16_t bitsStored,
                           const char* centre, const char* width, const char* lutShape,
                           const std::string& pixels) {
  std::string out(128, '\0');
  out += "DICM";
  out += Element(0x00280010, "US", Us(rows));
  out += Element(0x00280011, "US", Us(columns));
  out += Element(0x00280101, "US", Us(bitsStored));
  if (centre) out += Element(0x00281050, "DS", centre);
  if (width) out += Element(0x00281051, "DS", width);
  if (lutShape) out += Element(0x20500020, "CS", lutShape);
  AppendLe(out, 0x7FE0, 2);  // (7FE0,0010) Pixel Data
  AppendLe(out, 0x0010, 2);
  out += "OW";
  AppendLe(out, 0, 2);  // reserved
  AppendLe(out, static_cast<uint32_t>(pixels.size()), 4);
  return out + pixels;
}

std::vector<uint16_t> Held(const RAWProcessor& store) {
  const uint16_t* p = store.GetPixels();
  return p ? std::vector<uint16_t>(p, p + store.GetPixelCount()) : std::vector<uint16_t>();
}

TEST(DicomImport, RealFilesGiveTheirGeometrySamplesAndWindow) {
  const struct {
    const char* file;
    uint32_t rows, columns;
    uint16_t first, last;  // samples at (0, 0) and at the end
    uint16_t low, high;    // high 0: up to maxLevel
  } cases[] = {
      {"MR_small.dcm", 64, 64, 905, 862, 0, 1400},       // centre 600, width 1600
      {"CT_small.dcm", 128, 128, 175, 909, 0, 0},        // no window in the file
      {"rtdose_1frame.dcm", 10, 10, 19, 12, 0, 0},       // 32 bits stored: the top 16
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    RAWProcessor store;
    DicomView view;
    const LoadResult result = ImportDicom(kTestFiles + c.file, store, &view);
    ASSERT_TRUE(result.ok()) << LoadFailureText(result);
    EXPECT_EQ(c.columns, result.width);
    EXPECT_EQ(c.rows, result.height);
    EXPECT_EQ(c.columns, store.width);
    EXPECT_EQ(c.rows, store.height);
    const std::vector<uint16_t> samples = Held(store);
    ASSERT_EQ(size_t(c.rows) * c.columns, samples.size());
    EXPECT_EQ(c.first, samples.front());
    EXPECT_EQ(c.last, samples.back());
    EXPECT_EQ(c.low, view.window.low);
    EXPECT_EQ(c.high != 0 ? c.high : store.maxLevel, view.window.high);
    EXPECT_NE(0u, view.window.stamp);
    EXPECT_FALSE(view.inverse);
    // The route the window takes shows the file through that window.
    const GraySettings gray = DicomGraySettings(view);
    EXPECT_TRUE(gray.windowed);
    EXPECT_EQ(view.window.high, gray.window.high);
  }
}

TEST(DicomImport, SampleWidthsWindowShiftAndInversion) {
  ScratchFolder folder;
  std::string bytes, words;
  std::vector<uint16_t> narrow, wide;
  for (uint32_t i = 0; i < 12; ++i) {
    bytes += static_cast<char>(i * 20);
    narrow.push_back(static_cast<uint16_t>(i * 20));
    // 20 bits stored: the lowest 4 go, bits above the stored ones are not the sample's.
    const uint32_t sample = 0xF0000000u | (i * 0x1111u + 0x5u);
    AppendLe(words, sample, 4);
    wide.push_back(static_cast<uint16_t>(sample >> 4));
  }
  WriteText(folder.File("narrow.dcm"), SyntheticDicom(3, 4, 8, nullptr, nullptr, "INVERSE", bytes));
  WriteText(folder.File("wide.dcm"), SyntheticDicom(3, 4, 20, "1600", "800", "IDENTITY", words));
  RAWProcessor store;
  DicomView view;
  ASSERT_TRUE(ImportDicom(folder.File("narrow.dcm"), store, &view).ok());
  EXPECT_EQ(narrow, Held(store));
  EXPECT_EQ(4u, store.width);
  EXPECT_EQ(3u, store.height);
  EXPECT_TRUE(view.inverse);
  EXPECT_TRUE(DicomGraySettings(view).invert);
  EXPECT_EQ(0, view.window.low);
  EXPECT_EQ(220, view.window.high);  // no window in the file: up to the highest level

  ASSERT_TRUE(ImportDicom(folder.File("wide.dcm"), store, &view).ok());
  EXPECT_EQ(wide, Held(store));
  EXPECT_EQ(4u, store.width);
  EXPECT_FALSE(view.inverse);
  // The window is shifted with the samples: centre 100, width 50.
  EXPECT_EQ(75, view.window.low);
  EXPECT_EQ(125, view.window.high);
}

TEST(DicomImport, RefusalsGiveTheirReasonAndChangeNothing) {
  ScratchFolder folder;
  fs::create_directory(folder.File("folder.dcm"));
  ASSERT_EQ(0, mkfifo(folder.File("fifo.dcm").c_str(), 0600));
  WriteText(folder.File("text.dcm"), std::string(300, 'x'));
  WriteText(folder.File("empty.dcm"), "");
  {
    std::ofstream(folder.File("huge.dcm"), std::ios::binary).put(0);
    fs::resize_file(folder.File("huge.dcm"), uint64_t(1) << 32);  // sparse: costs no disk
  }
  WriteText(folder.File("bare.dcm"), std::string(128, '\0') + "DICM");
  WriteText(folder.File("short.dcm"), SyntheticDicom(4, 8, 16, nullptr, nullptr, nullptr,
                                                     std::string(8 * 3 * 2, '\1')));
  const struct {
    std::string path;
    LoadReason reason;
    uint32_t width, height;  // as the result reports them
  } cases[] = {
      {folder.File("missing.dcm"), LoadReason::NoSuchFile, 0, 0},
      {folder.File("folder.dcm"), LoadReason::IsFolder, 0, 0},
      {folder.File("fifo.dcm"), LoadReason::NotRegularFile, 0, 0},
      {folder.File("empty.dcm"), LoadReason::Empty, 0, 0},
      {folder.File("huge.dcm"), LoadReason::TooLarge, 0, 0},
      {folder.File("text.dcm"), LoadReason::NotDicom, 0, 0},
      {folder.File("bare.dcm"), LoadReason::NoImageInformation, 0, 0},
      {folder.File("short.dcm"), LoadReason::UnsupportedPixelData, 8, 4},  // a row is missing
      {kTestFiles + "JPEG-lossy.dcm", LoadReason::UnsupportedPixelData, 256, 1024},
      {kTestFiles + "liver_1frame.dcm", LoadReason::UnsupportedPixelData, 512, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // In a child that an alarm ends, so that a wait on the pipe fails instead of hanging.
    const int status = RunInChild([&] {
      alarm(5);
      RAWProcessor store;
      const std::string previous(8, '\3');
      if (!store.LoadFromMemory(reinterpret_cast<const uint8_t*>(previous.data()), 8, 2)) return 90;
      DicomView view;
      view.window = {7, 1, 2};
      const LoadResult result = ImportDicom(c.path, store, &view);
      if (result.width != c.width || result.height != c.height) return 91;
      if (store.GetPixelCount() != 4 || store.width != 2 || store.maxLevel != 0x0303) return 92;
      if (view.window.stamp != 7 || view.window.low != 1 || view.window.high != 2) return 93;
      return static_cast<int>(result.reason);
    });
    EXPECT_EQ(static_cast<int>(c.reason), status);
  }
}

TEST(DicomImport, TwoThreadsImportAtOnce) {
  const auto importMany = [](const char* file, uint32_t width, int* loaded) {
    for (int i = 0; i < 10; ++i) {
      RAWProcessor store;
      const LoadResult result = ImportDicom(kTestFiles + file, store, nullptr);
      *loaded += result.ok() && store.width == width;
    }
  };
  int mr = 0, ct = 0;
  std::thread first(importMany, "MR_small.dcm", 64u, &mr);
  std::thread second(importMany, "CT_small.dcm", 128u, &ct);
  first.join();
  second.join();
  EXPECT_EQ(10, mr);
  EXPECT_EQ(10, ct);
}

TEST(DicomNames, TheExtensionDecidesInAnyCase) {
  const struct {
    const char* name;
    bool dicom;
  } cases[] = {
      {"/tmp/a.dcm", true},   {"/tmp/a.DCM", true},     {"a.Dcm", true},
      {"/tmp/.dcm", true},    {"x.dcm.raw", false},     {"series.dcm/img01.raw", false},
      {".dcm", false},        {"a.dcmx", false},        {"dcm", false},
      {"", false},            {"/tmp/a.raw", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.dicom, IsDicomName(c.name)) << c.name;
}

}  // namespace
