// The DICOM import: real files' geometry, levels and window, sample widths other than 16
// bits, the inversion, frames and modality values, the reasons for what it refuses, the route
// rule, and imports from two threads at once. (Every transfer syntax and the level rule in
// all its cases are the DICOM reader's, tested there.)
#include <thread>

#include "../support/SyntheticDicom.h"
#include "Imaging.h"
#include "ImagingTestSupport.h"

namespace {

namespace fs = std::filesystem;

const std::string kTestFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

std::vector<uint16_t> Held(const RAWProcessor& store) {
  const uint16_t* p = store.GetPixels();
  return p ? std::vector<uint16_t>(p, p + store.GetPixelCount()) : std::vector<uint16_t>();
}

TEST(DicomImport, RealFilesGiveTheirGeometryLevelsAndWindow) {
  // Levels L = s - base (>> shift): base is the lowest sample, or the window's low end when
  // that is lower; a window's low end below the lowest sample is no longer cut at level 0.
  const struct {
    const char* file;
    uint32_t rows, columns;
    uint16_t first, last;  // levels at (0, 0) and at the end
    uint16_t low, high;    // the window in levels
    const char* lowValue;  // what level 0 stands for
  } cases[] = {
      // Samples 127..2145, window centre 600 width 1600: stored -200..1399, base -200.
      {"MR_small.dcm", 64, 64, 905 + 200, 862 + 200, 0, 1599, "-200"},
      // No window: the lowest to the highest level; base 128, intercept -1024.
      {"CT_small.dcm", 128, 128, 175 - 128, 909 - 128, 0, 2191 - 128, "-896 HU"},
      // 32-bit samples 795000..1254000: base 795000, shift 3, so the low bits count.
      {"rtdose_1frame.dcm", 10, 10, (1249000 - 795000) >> 3, (798000 - 795000) >> 3, 0,
       (1254000 - 795000) >> 3, "795000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    RAWProcessor store;
    ImageView view;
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
    EXPECT_EQ(c.high, view.window.high);
    EXPECT_NE(0u, view.window.stamp);
    EXPECT_FALSE(view.inverse);
    // The route the window takes shows the file through that window.
    const GraySettings gray = ShownGraySettings(view, false);
    EXPECT_TRUE(gray.windowed);
    EXPECT_EQ(view.window.high, gray.window.high);

    LoadResult opened;
    const std::unique_ptr<DicomFile> file = DicomFile::Open(kTestFiles + c.file, &opened, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->Meaning().LevelIsValue());
    EXPECT_EQ(c.lowValue, file->Meaning().Text(0));
  }
}

TEST(DicomImport, SampleWidthsInversionAndModalityValues) {
  ScratchFolder folder;
  const struct {
    const char* name;
    SyntheticDicom dicom;
    std::vector<uint16_t> levels;
    uint16_t low, high;
    bool inverse;
    bool levelIsValue;
    const char* valueOfLevel2;
  } cases[] = {
      // 8-bit samples from 0: levels as they are, no window, INVERSE.
      {"narrow", SyntheticDicom::Of(2, 2, {0, 20, 40, 220}, [](SyntheticDicom& d) {
         d.bitsAllocated = d.bitsStored = 8;
         d.lutShape = "INVERSE";
       }),
       {0, 20, 40, 220}, 0, 220, true, true, "2"},
      // 20 bits in 32: the bits above the stored ones never show; base is the lowest sample.
      {"wide", SyntheticDicom::Of(1, 3, {int32_t(0xF0010005u), int32_t(0xF0010006u), 0x10105},
                                  [](SyntheticDicom& d) {
                                    d.bitsAllocated = 32;
                                    d.bitsStored = 20;
                                  }),
       {0, 1, 256}, 0, 256, false, false, "65543"},
      // MONOCHROME1: low values white.
      {"monochrome1",
       SyntheticDicom::Of(1, 2, {5, 9}, [](SyntheticDicom& d) { d.photometric = "MONOCHROME1"; }),
       {0, 4}, 0, 4, true, false, "7"},
      // The X-ray objects write INVERSE beside MONOCHROME1 to say the same: inverted once.
      {"monochrome1 inverse", SyntheticDicom::Of(1, 2, {5, 9}, [](SyntheticDicom& d) {
         d.photometric = "MONOCHROME1";
         d.lutShape = "INVERSE";
       }),
       {0, 4}, 0, 4, true, false, "7"},
      // CT: a window in Hounsfield units, converted to levels through the rescale.
      {"ct", SyntheticDicom::Of(1, 3, {0, 1000, 2000}, [](SyntheticDicom& d) {
         d.signedSamples = true;
         d.modality = "CT";
         d.centre = "40";
         d.width = "400";
         d.intercept = "-1024";
         d.slope = "1";
       }),
       // stored -160.5+1024 .. 238.5+1024 = 863.5 .. 1262.5; base 0
       {0, 1000, 2000}, 864, 1263, false, false, "-1022 HU"},
      // A negative slope: higher levels mean lower values, so the picture is turned round.
      {"negative slope",
       SyntheticDicom::Of(1, 2, {0, 10}, [](SyntheticDicom& d) { d.slope = "-2"; }),
       {0, 10}, 0, 10, true, false, "-4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File(std::string(c.name) + ".dcm");
    WriteText(path, c.dicom.Bytes());
    RAWProcessor store;
    ImageView view;
    const LoadResult result = ImportDicom(path, store, &view);
    ASSERT_TRUE(result.ok()) << LoadFailureText(result);
    EXPECT_EQ(c.levels, Held(store));
    EXPECT_EQ(c.dicom.columns, store.width);
    EXPECT_EQ(c.low, view.window.low);
    EXPECT_EQ(c.high, view.window.high);
    EXPECT_EQ(c.inverse, view.inverse);
    EXPECT_EQ(c.inverse, ShownGraySettings(view, false).invert);
    LoadResult opened;
    const std::unique_ptr<DicomFile> file = DicomFile::Open(path, &opened, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(c.levelIsValue, file->Meaning().LevelIsValue());
    EXPECT_EQ(c.valueOfLevel2, file->Meaning().Text(2));
    EXPECT_FALSE(file->colourShownAsGrey());
  }
}

TEST(DicomImport, FramesLoadOneAtATime) {
  ScratchFolder folder;
  WriteText(folder.File("frames.dcm"),
            SyntheticDicom::Of(1, 2, {1, 2, 30, 40, 500, 600}, [](SyntheticDicom& d) {
              d.frames = 3;
            }).Bytes());
  LoadResult result;
  const std::unique_ptr<DicomFile> file = DicomFile::Open(folder.File("frames.dcm"), &result);
  ASSERT_NE(file, nullptr) << LoadFailureText(result);
  EXPECT_EQ(3u, file->frames());
  EXPECT_EQ(2u, file->width());
  EXPECT_EQ(1u, file->height());
  // No window: the lowest to the highest level of every frame, the same for each.
  EXPECT_EQ(0, file->View().window.low);
  EXPECT_EQ(599, file->View().window.high);
  const std::vector<std::vector<uint16_t>> frames = {{0, 1}, {29, 39}, {499, 599}};
  for (uint32_t i = 0; i < 3; ++i) {
    RAWProcessor store;
    ASSERT_TRUE(file->LoadFrame(i, store).ok());
    EXPECT_EQ(frames[i], Held(store)) << i;
  }
  RAWProcessor store;
  ASSERT_TRUE(file->LoadFrame(1, store).ok());
  const LoadResult beyond = file->LoadFrame(3, store);
  EXPECT_EQ(LoadReason::DicomRefused, beyond.reason);
  EXPECT_EQ("has no frame 4", LoadFailureText(beyond));
  EXPECT_EQ(frames[1], Held(store));  // unchanged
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
  WriteText(folder.File("short.dcm"), SyntheticDicom::Of(4, 8, {}, [](SyntheticDicom& d) {
              d.pixelBytes = std::string(8 * 3 * 2, '\1');
            }).Bytes());
  const struct {
    std::string path;
    LoadReason reason;
    const char* text;
  } cases[] = {
      {folder.File("missing.dcm"), LoadReason::NoSuchFile, "no such file"},
      {folder.File("folder.dcm"), LoadReason::IsFolder, "is a folder"},
      {folder.File("fifo.dcm"), LoadReason::NotRegularFile, "is not a regular file"},
      {folder.File("empty.dcm"), LoadReason::Empty, "is empty"},
      {folder.File("huge.dcm"), LoadReason::TooLarge, "is too large"},
      {folder.File("text.dcm"), LoadReason::NotDicom, "is not a DICOM file"},
      {folder.File("bare.dcm"), LoadReason::DicomRefused, "holds no image"},
      {folder.File("short.dcm"), LoadReason::DicomRefused,
       "holds incomplete pixel data: 48 of 64 bytes"},  // a row is missing
      {kTestFiles + "reportsi.dcm", LoadReason::DicomRefused, "holds no image (Basic Text SR)"},
      {kTestFiles + "dicomdirtests/DICOMDIR", LoadReason::DicomRefused,
       "is a DICOMDIR, an index of other DICOM files, not an image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // In a child that an alarm ends, so that a wait on the pipe fails instead of hanging.
    const int status = RunInChild([&] {
      alarm(5);
      RAWProcessor store;
      const std::string previous(8, '\3');
      if (!store.LoadFromMemory(reinterpret_cast<const uint8_t*>(previous.data()), 8, 2)) return 90;
      ImageView view;
      view.window = {7, 1, 2};
      const LoadResult result = ImportDicom(c.path, store, &view);
      if (LoadFailureText(result) != c.text) return 91;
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

TEST(DicomRoute, TheNameOrTheContentDecides) {
  ScratchFolder folder;
  WriteText(folder.File("scan"), SyntheticDicom::Of(1, 1, {1}).Bytes());
  WriteText(folder.File("pixels.raw"), std::string(4096, '\x10'));
  WriteText(folder.File("short"), "DI");
  WriteText(folder.File("empty"), "");
  ASSERT_EQ(0, mkfifo(folder.File("fifo").c_str(), 0600));
  const struct {
    std::string path;
    bool dicom;
  } cases[] = {
      {"/tmp/a.dcm", true},  // the name alone: even a file that is not there
      {"/tmp/a.DCM", true},
      {"series.dcm/img01.raw", true},
      {"x.dcm.raw", true},
      {"/tmp/a.Dcm", false},  // neither ".dcm" nor ".DCM", and no file
      {"", false},
      {folder.File("scan"), true},  // "DICM" after the preamble
      {kTestFiles + "dicomdirtests/77654033/CR1/6154", true},
      {kTestFiles + "ExplVR_LitEndNoMeta.dcm", true},  // no preamble: group 0008 at offset 0
      {kTestFiles + "ExplVR_BigEndNoMeta.dcm", true},
      {folder.File("pixels.raw"), false},
      {folder.File("short"), false},
      {folder.File("empty"), false},
      {folder.File("fifo"), false},  // not read: a pipe could block
      {folder.path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.dicom, FindFormat(c.path).name == std::string("dicom")) << c.path;
}

}  // namespace
