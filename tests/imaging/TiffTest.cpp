// The TIFF row: files made at test time by tifffile, tiffcp, Pillow and ImageMagick
// (make_tiff_fixtures.py) in every sample type, compression, tiling, byte order and page count
// read back as their source; what is not a grey image of those types, damaged and hostile
// files refused by name and in silence; the claim of contents and names; the TIFF export read
// back by tifffile as the RAW export's samples.
#include <fcntl.h>

#include <cmath>
#include <sstream>

#include "Imaging.h"
#include "ImagingTestSupport.h"

namespace {

// Makes one set of fixtures ("reads" or "refusals") and gives the manifest's lines.
std::vector<std::string> MakeFixtures(const ScratchFolder& folder, const char* set) {
  const std::string make = "/usr/bin/python3 " + std::string(QUORVEL_SOURCE_DIR) +
                           "/tests/imaging/make_tiff_fixtures.py " + folder.path() + " " + set;
  // A failing script gives an empty list, which the callers' minimum line counts turn into a test
  // failure instead of a loop over nothing.
  if (std::system(make.c_str()) != 0) return {};
  std::vector<std::string> lines;
  std::istringstream manifest(ReadText(folder.File("manifest.txt")));
  for (std::string line; std::getline(manifest, line);) lines.push_back(line);
  return lines;
}

// Copies the pixels, so the result stays valid after the store loads something else. A store
// without pixels gives an empty vector.
std::vector<uint16_t> Held(const RAWProcessor& store) {
  const uint16_t* p = store.GetPixels();
  return p ? std::vector<uint16_t>(p, p + store.GetPixelCount()) : std::vector<uint16_t>();
}

// The levels the shared rule gives the source's samples: the range of every frame sets the
// mapping, as it does for the file.
std::vector<std::vector<uint16_t>> ExpectedLevels(const std::string& bytes, SampleType type,
                                                   size_t frameSamples, LevelMapping* mapping) {
  const auto* at = reinterpret_cast<const uint8_t*>(bytes.data());
  // The count must be a whole multiple of frameSamples; otherwise the last pass of the loop below
  // would read beyond the bytes.
  const size_t count = bytes.size() / SampleBytes(type);
  *mapping = MappingFor(type, ScanSamples(at, count, type, false));
  std::vector<std::vector<uint16_t>> frames;
  for (size_t first = 0; first < count; first += frameSamples) {
    std::vector<uint16_t> levels(frameSamples);
    // The source samples are read as little-endian whatever the TIFF's own order. Every frame goes
    // through the one mapping, so equal samples get equal levels on all pages.
    SamplesToLevels(at + first * SampleBytes(type), frameSamples, type, false, *mapping,
                    levels.data());
    frames.push_back(levels);
  }
  return frames;
}

// Runs body with the standard error stream going to a file and gives what was written there.
std::string StandardErrorOf(const ScratchFolder& folder, const std::function<void()>& body) {
  const std::string path = folder.File("stderr.txt");
  // Text already buffered must leave before the switch, or it would land in the file and count as
  // the body's output.
  fflush(stderr);
  // The redirection works on descriptor 2 rather than on the stream, so it also catches libraries
  // that write to the descriptor directly. The duplicate keeps the old target for the way back.
  const int saved = dup(2);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  close(file);
  body();
  // This flush has to come before descriptor 2 is restored, or the body's last buffered words
  // would miss the file. The body must return normally, as an exception would skip the
  // restoration.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return ReadText(path);
}

TEST(TiffFormat, ReadsEveryMadeFileAsItsSource) {
  ScratchFolder folder;
  const std::vector<std::string> lines = MakeFixtures(folder, "reads");
  // The minimum keeps the test from passing on a short or empty manifest.
  ASSERT_GE(lines.size(), 30u) << "no fixtures: are python3-tifffile, libtiff-tools, "
                                  "python3-pil and imagemagick installed?";
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::istringstream fields(line);
    std::string kind, name, typeName;
    uint32_t width, height, frames;
    // The flags are read as integers because the manifest writes them as numbers; they are
    // compared with zero further down.
    int minIsWhite, bigEndian;
    uint64_t nonFinite;
    fields >> kind >> name >> typeName >> width >> height >> frames >> minIsWhite >> bigEndian >>
        nonFinite;
    SampleType type;
    ASSERT_TRUE(ParseSampleType(typeName, &type));
    const std::string path = folder.File(name);
    LevelMapping mapping;
    // Besides the levels, this fills mapping, against which the source's meaning is checked below.
    // The .samples file beside each TIFF holds the raw samples of all its frames in a row.
    const auto expected =
        ExpectedLevels(ReadText(path + ".samples"), type, size_t{width} * height, &mapping);
    ASSERT_EQ(expected.size(), frames);

    EXPECT_STREQ(FindFormat(path).name, "tiff");
    LoadResult result;
    const std::unique_ptr<ImageSource> source = OpenImage(path, OpenOptions{}, &result);
    ASSERT_NE(source, nullptr) << LoadFailureText(result);
    EXPECT_EQ(source->width(), width);
    EXPECT_EQ(source->height(), height);
    ASSERT_EQ(source->frames(), frames);
    const ImageFacts facts = source->Facts();
    EXPECT_EQ(facts.sample, type);
    EXPECT_EQ(facts.bigEndian, bigEndian != 0);
    EXPECT_EQ(facts.offset, 0u);
    EXPECT_EQ(facts.nonFiniteSamples, nonFinite);
    const ImageView view = source->View();
    EXPECT_FALSE(view.windowed);
    EXPECT_FALSE(view.inverseFromSettings);
    // A min-is-white file keeps its levels as stored and only asks for an inverse view, which is
    // why the expected levels below take no account of the flag.
    EXPECT_EQ(view.inverse, minIsWhite != 0);
    const LevelMeaning meaning = source->Meaning();
    EXPECT_EQ(meaning.scale, mapping.Meaning().scale);
    EXPECT_EQ(meaning.offset, mapping.Meaning().offset);
    // Only the unsigned 8 and 16 bit types map to themselves by type. Other types must not claim
    // it, even if their meaning could be an identity for some files.
    EXPECT_EQ(meaning.LevelIsValue(), type == SampleType::U8 || type == SampleType::U16);
    // The comparison works both ways: a file of several frames must open its notes with the count,
    // and a file of one frame must not.
    EXPECT_EQ(source->Notes().find(std::to_string(frames) + " frames: Page Down") == 0,
              frames > 1);

    // Pieces decoded on one thread or on many give the same levels.
    OpenOptions oneThread;
    oneThread.threads = 1;
    const std::unique_ptr<ImageSource> serial = OpenImage(path, oneThread, &result);
    ASSERT_NE(serial, nullptr);
    for (uint32_t f = 0; f < frames; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f + 1));
      // New stores for each frame, so a load that wrote nothing cannot pass on pixels left from
      // the frame before.
      RAWProcessor store, serialStore;
      ASSERT_TRUE(source->LoadFrame(f, store, nullptr).ok());
      EXPECT_EQ(store.width, width);
      EXPECT_EQ(store.height, height);
      EXPECT_EQ(Held(store), expected[f]);
      ASSERT_TRUE(serial->LoadFrame(f, serialStore, nullptr).ok());
      EXPECT_EQ(Held(serialStore), expected[f]);
    }
  }
}

TEST(TiffFormat, RefusesWhatItDoesNotReadByNameAndInSilence) {
  ScratchFolder folder;
  const std::vector<std::string> lines = MakeFixtures(folder, "refusals");
  ASSERT_GE(lines.size(), 15u) << "no fixtures";
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::istringstream fields(line);
    std::string kind, name, rest;
    fields >> kind >> name;
    // The rest of the line is taken whole because it may contain spaces. For the kind "opens" it
    // is the expected frame count, otherwise the beginning of the refusal text.
    std::getline(fields >> std::ws, rest);
    const std::string path = folder.File(name);
    EXPECT_STREQ(FindFormat(path).name, "tiff");
    std::string text;
    uint32_t frames = 0;
    // Opening and loading both run under the redirection, because some damage shows only when
    // pixels are decoded. The loop stops at the first failing frame, so text holds either the
    // opening failure or that frame's.
    const std::string printed = StandardErrorOf(folder, [&] {
      LoadResult result;
      const std::unique_ptr<ImageSource> source = OpenImage(path, OpenOptions{}, &result);
      if (source != nullptr) {
        frames = source->frames();
        RAWProcessor store;
        for (uint32_t f = 0; f < frames && result.ok(); ++f)
          result = source->LoadFrame(f, store, nullptr);
      }
      text = LoadFailureText(result);
    });
    EXPECT_EQ(printed, "");
    if (kind == "opens") {
      EXPECT_EQ(text, "");
      EXPECT_EQ(std::to_string(frames), rest);
      // Opened again because the first source lived only inside the lambda, and the notes are
      // still needed.
      LoadResult result;
      const auto source = OpenImage(path, OpenOptions{}, &result);
      ASSERT_NE(source, nullptr);
      if (name == "mixed_pages.tif") {
        EXPECT_NE(source->Notes().find("2 pages differ from the first in size or samples and are "
                                       "not shown.\n"),
                  std::string::npos);
      }
    } else {
      // Only the beginning has to match, so the manifest can leave out the variable end of a
      // message.
      EXPECT_EQ(text.compare(0, rest.size(), rest), 0) << text;
    }
  }
}

TEST(TiffFormat, ClaimsItsContentFirstAndItsNamesWithoutCase) {
  // The format is looked up by name in the registered list, so the test does not depend on its
  // position there.
  const ImageFormat* tiff = nullptr;
  for (const ImageFormat* format : ImageFormats())
    if (std::string(format->name) == "tiff") tiff = format;
  ASSERT_NE(tiff, nullptr);
  // The lengths are given explicitly because the heads contain zero bytes, at which a plain C
  // string would end.
  const struct {
    std::string head;
    bool claimed;
  } heads[] = {
      {{"II*\0", 4}, true}, {{"MM\0*", 4}, true},  // classic TIFF in both byte orders
      {{"II+\0", 4}, true}, {{"MM\0+", 4}, true},  // BigTIFF
      {{"II\0*", 4}, false}, {{"MM*\0", 4}, false}, {{"IM*\0", 4}, false},
      {{"II*", 3}, false},  // too short to tell
  };
  for (const auto& h : heads) {
    EXPECT_EQ(tiff->claimsContent(reinterpret_cast<const uint8_t*>(h.head.data()), h.head.size()),
              h.claimed)
        << h.head;
  }
  for (const char* name : {"a.tif", "a.TIFF", "b/c.Tif", "x.raw.tiff"})
    EXPECT_TRUE(tiff->claimsName(name)) << name;
  // Only the ending of the last path component counts: a bare "tif" has no dot, and "tiff.d/x" has
  // the word in a folder name.
  for (const char* name : {"a.tifx", "tif", "a.tif.raw", "tiff.d/x"})
    EXPECT_FALSE(tiff->claimsName(name)) << name;
  EXPECT_NE(ChooserFilter().find("\nTIFF\t*.tif;*.tiff"), std::string::npos);

  // The content decides before the name: a TIFF called .raw is read as a TIFF.
  ScratchFolder folder;
  // Eight bytes make a complete classic header whose directory offset, 8, is the end of the file.
  // That is enough here, as FindFormat is asked for the format and nothing is opened.
  const std::string little = std::string("II*\0\x08\0\0\0", 8);
  WriteText(folder.File("image.raw"), little);
  EXPECT_STREQ(FindFormat(folder.File("image.raw")).name, "tiff");
  // No format recognises this content, so the name decides, and does so despite the capitals.
  WriteText(folder.File("words.TIF"), "some words");
  EXPECT_STREQ(FindFormat(folder.File("words.TIF")).name, "tiff");
}

TEST(TiffFormat, ACancelledLoadLeavesTheStoreAlone) {
  ScratchFolder folder;
  // 64 x 64 16-bit samples in 64 strips of one row, written by tiffcp from a RAW file.
  std::string samples;
  // Sample i holds the value i, low byte first, so the last of the 4096 is 4095 and the final
  // check can name its value.
  for (int i = 0; i < 64 * 64; ++i) samples += std::string{char(i & 0xFF), char(i >> 8)};
  WriteText(folder.File("ramp.raw"), samples);
  const std::string make = "convert -size 64x64 -depth 16 -endian LSB gray:" +
                           folder.File("ramp.raw") + " -define tiff:rows-per-strip=1 " +
                           folder.File("ramp.tif");
  ASSERT_EQ(std::system(make.c_str()), 0);
  LoadResult result;
  const auto source = OpenImage(folder.File("ramp.tif"), OpenOptions{}, &result);
  ASSERT_NE(source, nullptr) << LoadFailureText(result);
  RAWProcessor store;
  const std::vector<uint8_t> bytes = {7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12, 0};
  // Six known samples, 7 to 12 in two rows, give the store content that a partly finished load
  // would visibly change.
  ASSERT_TRUE(store.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), 2));
  const std::vector<uint16_t> before = Held(store);
  TaskProgress progress;
  // Cancelled before the load begins, so the outcome does not depend on timing.
  progress.Cancel();
  EXPECT_EQ(source->LoadFrame(0, store, &progress).reason, LoadReason::Cancelled);
  EXPECT_EQ(Held(store), before);
  // The same source must still load after a cancelled attempt. It gets its own progress object,
  // since the first one is already cancelled, and has to finish at exactly 1000.
  TaskProgress watched;
  ASSERT_TRUE(source->LoadFrame(0, store, &watched).ok());
  EXPECT_EQ(watched.Permille(), 1000u);
  EXPECT_EQ(Held(store).size(), 64u * 64u);
  EXPECT_EQ(Held(store)[64 * 64 - 1], 64 * 64 - 1);
}

// What tifffile reads in a TIFF beside a RAW file: "equal" when the samples are the RAW
// file's, then the photometric interpretation, compression, byte order and resolution.
std::string TifffileSays(const std::string& tiff, const std::string& raw) {
  // The script sits in single quotes for the shell, so it must not contain any itself. Resolutions
  // are printed as numerator over denominator with four decimals; a missing tag prints "-" and a
  // missing unit 0, which keeps the number of fields constant.
  const std::string command =
      "/usr/bin/python3 -c '"
      "import sys, numpy, tifffile\n"
      "with tifffile.TiffFile(sys.argv[1]) as t:\n"
      "  p = t.pages[0]; a = p.asarray(); tags = p.tags\n"
      "  r = numpy.fromfile(sys.argv[2], \"<u2\").reshape(a.shape)\n"
      "  res = lambda n: \"%.4f\" % (tags[n].value[0] / tags[n].value[1]) if n in tags else \"-\"\n"
      "  unit = tags[\"ResolutionUnit\"].value if \"ResolutionUnit\" in tags else 0\n"
      "  same = a.dtype == numpy.uint16 and (a == r).all()\n"
      "  print(\"equal\" if same else \"differ\", len(t.pages), int(p.photometric),"
      " int(p.compression), t.byteorder, res(\"XResolution\"), res(\"YResolution\"), int(unit))\n"
      "' " + tiff + " " + raw;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[256] = {};
  // Only the first line is read, up to 255 characters. If the script fails it prints no result to
  // standard output, and the empty text then matches no expected reading.
  const bool read = fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string text = read ? line : "";
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(TiffExport, WritesTheSamplesOfTheRawExportInOneFile) {
  ScratchFolder folder;
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < 60 * 40; ++i) {
    // 37 and 4001 share no factor and there are only 2400 samples, so all levels differ and a
    // misplaced sample cannot go unnoticed.
    const uint16_t level = static_cast<uint16_t>((i * 37) % 4001);
    bytes.push_back(uint8_t(level & 0xFF));
    bytes.push_back(uint8_t(level >> 8));
  }
  RAWProcessor store;
  // The last argument is the height: 2400 samples in 40 rows make 60 x 40.
  ASSERT_TRUE(store.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), 40));
  const PixelSize spacing{0.1, 0.2};  // mm across a column, down a row
  const struct {
    uint32_t width, height;
    int method;
    bool invert;
    PixelSize spacing;
    // The fields follow the print call above: one page, photometric 1 (black is zero), compression
    // 1 (none), "<" for little-endian, the two resolutions and unit 3 (centimetre). A spacing of
    // 0.1 mm is 100 pixels per cm. Resizing keeps the physical size: at 75 columns the spacing is
    // 0.1 * 60 / 75 = 0.08 mm, giving 125, and at 50 rows 0.2 * 40 / 50 = 0.16 mm, giving 62.5.
    const char* says;  // tifffile's reading
  } cases[] = {
      {60, 40, 0, false, spacing, "equal 1 1 1 < 100.0000 50.0000 3"},
      {30, 20, 2, true, spacing, "equal 1 1 1 < 50.0000 25.0000 3"},  // spacing twice as wide
      {75, 50, 3, false, spacing, "equal 1 1 1 < 125.0000 62.5000 3"},
      {45, 17, 1, true, PixelSize{}, "equal 1 1 1 < - - 0"},  // unknown: no resolution
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // Both names are reused by every case, so the exports must replace existing files, and the
    // folder listing after the loop stays at three names.
    const std::string raw = folder.File("export.raw");
    const std::string tiff = folder.File("export.tif");
    std::string why;
    // The RAW export with the same size, method and inversion is the reference for the TIFF, so
    // resampling itself is not judged here.
    ASSERT_EQ(ExportRaw(store, c.width, c.height, c.method, c.invert, raw, &why),
              RawExportOutcome::Written)
        << why;
    ASSERT_EQ(ExportTiff(store, c.width, c.height, c.method, c.invert, c.spacing, tiff, &why),
              RawExportOutcome::Written)
        << why;
    EXPECT_EQ(TifffileSays(tiff, raw), c.says);
    // Our own reader takes it back as it was written.
    LoadResult result;
    const auto source = OpenImage(tiff, OpenOptions{}, &result);
    ASSERT_NE(source, nullptr) << LoadFailureText(result);
    RAWProcessor back;
    ASSERT_TRUE(source->LoadFrame(0, back, nullptr).ok());
    const std::vector<uint16_t> levels = Held(back);
    // Unsigned 16-bit samples are their own levels, so the loaded levels can be compared with the
    // RAW file byte for byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(levels.data()), levels.size() * 2),
              ReadText(raw));
  }
  // The .xml comes from the RAW export. The exact list also shows that no temporary file stays
  // behind.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"export.raw", "export.raw.xml",
                                                      "export.tif"}));

  // What cannot be written leaves nothing, or the old file, behind.
  RAWProcessor empty;
  // A null pointer for the reason is allowed here; the outcome alone tells that the store was
  // empty.
  EXPECT_EQ(ExportTiff(empty, 10, 10, 0, false, {}, folder.File("none.tif"), nullptr),
            RawExportOutcome::NothingToWrite);
  std::string why;
  // The parent folder does not exist, so the file cannot be created. The call must return false
  // with a reason, and the listing below must be unchanged.
  EXPECT_FALSE(WriteTiff16(folder.File("missing/x.tif"), store, {}, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"export.raw", "export.raw.xml",
                                                      "export.tif"}));
}

}  // namespace
