// The writers: the strip-streamed gray PNG against a whole-buffer encode, the RAW file with its
// sidecar as one change, the kernel bridge, and kill -9 during large writes.
#include <png.h>

#include <cstdio>
#include <memory>
#include <random>

#include "Imaging.h"
#include "ImagingTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Writes pictures and sample stores to a scratch folder and compares the files with references
// built here. A libpng encode from a whole buffer is the reference for the strip writer, while
// Resampled and Sidecar build the bytes expected of a RAW export. The pictures are noise from a
// fixed seed, the same in each run and hard to compress, so large ones stay large on disk. Failure
// and kill tests first put old contents at the targets, then require the old file or a complete
// new one, and list the folder to show that no temporary file remains.
std::vector<uint8_t> Noise(size_t n, unsigned seed = 11) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Encodes rows into out with the writer's settings, in one png_write_image call. Free of
// objects with destructors because of libpng's longjmp.
bool EncodeWhole(FILE* out, png_bytep* rows, uint32_t width, uint32_t height) {
  // Without handlers of its own, libpng prints an error and jumps back to the setjmp point below.
  // The settings from here on must match the writer's, since the files are compared byte for byte.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Reached a second time, with a nonzero value, when a libpng call further down fails. The
  // structures are released here because the normal end of the function is skipped.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  // libpng refuses more than a million columns or rows by default, and the strip test uses 1048577
  // columns and 1100000 rows.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The same picture encoded in one go from a whole buffer.
std::string WholeBufferPng(const std::vector<uint8_t>& gray, uint32_t width, uint32_t height) {
  // libpng takes one pointer per row. They point into the caller's picture, so no pixels are
  // copied, and the cast drops const for an interface that only reads the rows when writing.
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(gray.data() + size_t(y) * width);
  char* bytes = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&bytes, &size);
  const bool encoded = EncodeWhole(out, rows.data(), width, height);
  // The buffer and its size are certain to be up to date only after a flush or close, so the
  // stream is closed before the string is made.
  fclose(out);
  // A failed encode becomes an empty string, which no written PNG equals, so the comparison fails
  // instead of passing by accident.
  std::string file = encoded ? std::string(bytes, size) : std::string();
  free(bytes);
  return file;
}

// Returns one byte per pixel without row padding, or an empty vector when the file cannot be
// opened or decoded in full.
std::vector<uint8_t> DecodeGray(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> gray;
  if (png_image_begin_read_from_file(&image, path.c_str())) {
    image.format = PNG_FORMAT_GRAY;
    gray.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr)) gray.clear();
  }
  png_image_free(&image);
  return gray;
}

TEST(GrayPng, StripsGiveTheBytesOfAWholeBufferEncode) {
  ScratchFolder folder;
  // The first three sizes fit in 1 MiB. 1100 x 1000 and 1 x 1100000 exceed it and need several
  // strips, and a row of 1048577 bytes is one byte over the limit, so there each strip must be a
  // single row.
  const struct {
    uint32_t width, height;
  } sizes[] = {{1, 1}, {300, 200}, {5000, 3}, {1100, 1000}, {1, 1100000}, {1048577, 2}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const std::vector<uint8_t> gray = Noise(size_t(size.width) * size.height);
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    const GrayStripSource packed = PixelStrips(gray.data(), size.width, size.width, 1);
    // Notes each request before passing it on, so the order and size of the strips can be checked
    // after the write.
    const GrayStripSource source = [&](uint32_t first, uint32_t rows, uint8_t* out) {
      asked.emplace_back(first, rows);
      return packed(first, rows, out);
    };
    const std::string path = folder.File("strips.png");
    ASSERT_TRUE(WriteGrayPng(path, size.width, size.height, source, nullptr));
    EXPECT_TRUE(ReadText(path) == WholeBufferPng(gray, size.width, size.height));
    // In order, contiguous, each strip within 1 MiB unless a single row is larger.
    uint32_t next = 0;
    // next is the first row not yet asked for. For 1048577 x 2 the requests must be (0, 1) and (1,
    // 1), taking it from 0 to 1 to 2, the height. A gap, an overlap or a repeated strip breaks the
    // chain.
    for (const auto& [first, rows] : asked) {
      EXPECT_EQ(next, first);
      EXPECT_GE(rows, 1u);
      EXPECT_TRUE(rows == 1 || size_t(rows) * size.width <= (size_t(1) << 20)) << rows;
      next = first + rows;
    }
    EXPECT_EQ(size.height, next);
    if (size_t(size.width) * size.height > (size_t(1) << 20)) {
      EXPECT_GT(asked.size(), 1u);
    }
  }
  // Every size was written to the same name, so one remaining entry shows that replacing a picture
  // leaves nothing beside it.
  EXPECT_EQ(std::vector<std::string>{"strips.png"}, folder.Names());
}

TEST(GrayPng, PixelStripsTakeTheFirstByteOfEveryPixel) {
  ScratchFolder folder;
  // 3 x 2 pixels of three bytes, rows padded to 11 bytes.
  const std::vector<uint8_t> rgb = {10, 1, 2, 20, 1, 2, 30, 1, 2, 9, 9,
                                    40, 1, 2, 50, 1, 2, 60, 1, 2, 9, 9};
  // The arguments after the data are the width in pixels, the bytes from one row to the next and
  // the bytes per pixel. The middle pixel of the second row lies at 11 + 3 = 14, where the value
  // is 50; with unpadded rows of 9 bytes the padding value 9 would turn up in the picture.
  ASSERT_TRUE(WriteGrayPng(folder.File("rgb.png"), 3, 2, PixelStrips(rgb.data(), 3, 11, 3),
                           nullptr));
  EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 40, 50, 60}), DecodeGray(folder.File("rgb.png")));
}

TEST(GrayPng, RefusalsAndFailuresWriteNothing) {
  ScratchFolder folder;
  const std::string kept = folder.File("kept.png");
  WriteText(kept, "previous");
  const std::vector<uint8_t> gray = Noise(64 * 64);
  const GrayStripSource good = PixelStrips(gray.data(), 64, 64, 1);
  // Accepts the strip that starts at row 0 and refuses the next. The case using it has 64 << 15 =
  // 2097152 rows of 64 bytes, 128 MiB, so strips of at most 1 MiB are sure to ask again after the
  // first.
  const GrayStripSource failing = [](uint32_t first, uint32_t, uint8_t*) { return first == 0; };
  WriteText(folder.File("readonly.png"), "locked");
  // Replacing a file by a rename needs write permission on the folder and not on the file, so the
  // refusal expected below has to come from looking at the target itself.
  ASSERT_EQ(0, chmod(folder.File("readonly.png").c_str(), 0444));
  // 0x80000000 is one more than the largest width a PNG can state. Four of the cases share
  // kept.png as their target, so its old text afterwards answers for all four.
  const struct {
    const char* name;
    std::string path;
    uint32_t width, height;
    GrayStripSource source;
    const char* why;
  } cases[] = {
      {"no width", kept, 0, 64, good, "no picture of that size can be written"},
      {"no height", kept, 64, 0, good, "no picture of that size can be written"},
      {"beyond the format", kept, 0x80000000u, 1, good, "no picture of that size can be written"},
      {"source stops", kept, 64, 64 << 15, failing, "the picture could not be made"},
      {"read-only target", folder.File("readonly.png"), 64, 64, good, "permission denied"},
      {"missing folder", folder.File("none/a.png"), 64, 64, good, "no such folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(WriteGrayPng(c.path, c.width, c.height, c.source, &why));
    EXPECT_EQ(c.why, why);
  }
  EXPECT_EQ("previous", ReadText(kept));
  EXPECT_EQ("locked", ReadText(folder.File("readonly.png")));
  EXPECT_EQ((std::vector<std::string>{"kept.png", "readonly.png"}), folder.Names());
}

// A RAW file and its sidecar for a store of 6 x 4 samples exported as 3 x 2.
class RawExportTest : public ::testing::Test {
protected:
  // Builds the samples 0, 100, ... 2300, low byte first: the last is 0x08FC, stored as FC 08. The
  // 48 bytes over 4 rows make the width 6.
  void SetUp() override {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 24; ++i) {
      bytes.push_back(static_cast<uint8_t>(i * 100));
      bytes.push_back(static_cast<uint8_t>((i * 100) >> 8));
    }
    ASSERT_TRUE(source.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), 4));
  }

  // The expected sidecar, with the source size fixed at 6 x 4. The name must come already escaped,
  // since it is inserted as given.
  static std::string Sidecar(const std::string& escapedName, uint32_t w, uint32_t h) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<file name=\"" + escapedName +
           "\">\r\n\t<sizes>\r\n\t\t<source width=\"6\" height=\"4\" />\r\n"
           "\t\t<scaled width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
           "\" />\r\n\t</sizes>\r\n</file>\r\n";
  }

  // The samples of the engine's own resampling, as little-endian bytes.
  std::string Resampled(unsigned kernel, bool invert) {
    // Rescale returns a new store that the caller owns. The expected bytes come from the same
    // engine, so the export test covers the choice of kernel, the inversion and the byte order,
    // not the arithmetic of the resampling. Inversion comes after the rescale.
    std::unique_ptr<RAWProcessor> copy(source.Rescale(3, 2, kernel));
    if (invert) copy->InvertLevels();
    std::string bytes;
    for (uint32_t i = 0; i < copy->GetPixelCount(); ++i) {
      bytes += static_cast<char>(copy->GetPixels()[i] & 0xFF);
      bytes += static_cast<char>(copy->GetPixels()[i] >> 8);
    }
    return bytes;
  }

  RAWProcessor source;
  ScratchFolder folder;
};

TEST_F(RawExportTest, WritesTheResampledSamplesAndTheirSizes) {
  // Methods 0 to 3 have kernels of their own. The out-of-range -1 and 9 must fall back to the box
  // kernel.
  const struct {
    int method;
    RawKernel kernel;
    bool invert;
  } cases[] = {{0, kRawBox, true},       {1, kRawBilinear, false}, {2, kRawBicubic, true},
               {3, kRawLanczos3, false}, {-1, kRawBox, false},     {9, kRawBox, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(c.kernel, RawKernelForResizeMethod(c.method));
    const std::string path = folder.File("out.img");
    ASSERT_EQ(RawExportOutcome::Written, ExportRaw(source, 3, 2, c.method, c.invert, path, nullptr));
    EXPECT_TRUE(ReadText(path) == Resampled(c.kernel, c.invert));
    // The sidecar holds the full path. The scratch folder's name has no character that needs
    // escaping, so the path serves as its own escaped form.
    EXPECT_EQ(Sidecar(path, 3, 2), ReadText(path + ".xml"));
    EXPECT_EQ(6u, source.width);  // the source is not changed
  }
  // The 8-bit rescaler's Lanczos-3 (method 3) is the 16-bit engine's kernel 4, not its 3.
  EXPECT_NE(Resampled(kRawLanczos3, false), Resampled(kRawBSpline, false));

  // Holds the characters that would break the attribute, and a tab, which an XML reader would turn
  // into a space unless written as a character reference.
  const std::string odd = folder.File("a&b<c>\"d\"\tx");
  // 12 x 8 is the source size as told by the caller, while the scaled size in the sidecar must
  // come from the store's own 6 x 4.
  ASSERT_TRUE(WriteRawWithSidecar(odd, source, 12, 8, nullptr));
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<file name=\"" + folder.path() +
                "/a&amp;b&lt;c&gt;&quot;d&quot;&#9;x\">\r\n\t<sizes>\r\n\t\t<source width=\"12\" "
                "height=\"8\" />\r\n\t\t<scaled width=\"6\" height=\"4\" />\r\n\t</sizes>\r\n"
                "</file>\r\n",
            ReadText(odd + ".xml"));
}

TEST_F(RawExportTest, NothingToWriteAndFailuresKeepBothOldFiles) {
  const std::string path = folder.File("out.img");
  WriteText(path, "old raw");
  WriteText(path + ".xml", "old xml");
  RAWProcessor empty;
  // An empty store, a zero width and a width of 2^31 are told apart from a failed write by their
  // own outcome. Old contents stand at both targets, so a write in any of these calls would show
  // at the end.
  EXPECT_EQ(RawExportOutcome::NothingToWrite, ExportRaw(empty, 3, 2, 0, false, path, nullptr));
  EXPECT_EQ(RawExportOutcome::NothingToWrite, ExportRaw(source, 0, 2, 0, false, path, nullptr));
  EXPECT_EQ(RawExportOutcome::NothingToWrite,
            ExportRaw(source, 0x80000000u, 2, 0, false, path, nullptr));
  std::string why;
  EXPECT_FALSE(WriteRawWithSidecar(path, empty, 1, 1, &why));
  EXPECT_EQ("no samples to write", why);

  // A folder in the sidecar's place: the RAW file is not touched either.
  fs::remove(path + ".xml");
  fs::create_directory(path + ".xml");
  // The RAW samples could be written here, yet the sidecar could not take its place. The export
  // must find that out before it replaces the RAW file, or new samples would stand without a
  // matching sidecar.
  EXPECT_EQ(RawExportOutcome::Failed, ExportRaw(source, 3, 2, 0, false, path, &why));
  EXPECT_EQ("is a folder", why);
  EXPECT_EQ("old raw", ReadText(path));
  EXPECT_EQ((std::vector<std::string>{"out.img", "out.img.xml"}), folder.Names());
}

// kill -9 while large files are written: each target is its old or its complete new self,
// and a strip source stopped in the middle leaves the old picture.
TEST(LargeWrites, KillLeavesOldOrCompleteFiles) {
  ScratchFolder folder;
  const std::string png = folder.File("big.png");
  const std::string raw = folder.File("big.img");
  // 2048 x 2048 gray pixels are 4 MiB, at least four strips, which gives a kill time to land
  // inside a write.
  const uint32_t side = 2048;
  const std::vector<uint8_t> gray = Noise(size_t(side) * side);
  ASSERT_TRUE(WriteGrayPng(png, side, side, PixelStrips(gray.data(), side, side, 1), nullptr));
  const std::string newPng = ReadText(png);
  RAWProcessor store;
  // The same 4 MiB read as 2097152 samples of 16 bits over 1024 rows, so the width is 2048 again.
  ASSERT_TRUE(store.LoadFromMemory(gray.data(), uint32_t(gray.size()), side / 2));
  ASSERT_TRUE(WriteRawWithSidecar(raw, store, 1, 1, nullptr));
  // What complete new files look like; the kills below are judged against these three strings.
  const std::string newRaw = ReadText(raw), newSidecar = ReadText(raw + ".xml");

  // Stops at the first row, in the middle and at the last row. Even the last strip must leave the
  // old picture, as the target may change only after the whole file is written.
  for (const uint32_t stopRow : {0u, side / 2, side - 1}) {
    SCOPED_TRACE(stopRow);
    WriteText(png, "old picture");
    const GrayStripSource packed = PixelStrips(gray.data(), side, side, 1);
    // KillChildAt returns true only when the child reported reaching stop, so this also shows that
    // the writer asked for the strip holding stopRow.
    ASSERT_TRUE(KillChildAt([&](const std::function<void()>& stop) {
      WriteGrayPng(png, side, side, [&](uint32_t first, uint32_t rows, uint8_t* out) {
        if (stopRow >= first && stopRow < first + rows) stop();
        return packed(first, rows, out);
      }, nullptr);
    }));
    EXPECT_EQ("old picture", ReadText(png));
  }
  // The delays are not tied to a point in the code: the child may die before its first write,
  // between files or after finishing. The checks below therefore accept either state for each
  // file.
  for (const int delayMs : {0, 1, 3, 8, 30}) {
    SCOPED_TRACE(delayMs);
    // Reset in each round, because the small writes at the end of the previous one replaced all
    // three files.
    WriteText(png, "old picture");
    WriteText(raw, "old raw");
    WriteText(raw + ".xml", "old xml");
    ASSERT_TRUE(KillChildAt([&](const std::function<void()>&) {
      WriteGrayPng(png, side, side, PixelStrips(gray.data(), side, side, 1), nullptr);
      WriteRawWithSidecar(raw, store, 1, 1, nullptr);
    }, delayMs));
    const std::string pngLeft = ReadText(png), rawLeft = ReadText(raw);
    const std::string sidecarLeft = ReadText(raw + ".xml");
    EXPECT_TRUE(pngLeft == "old picture" || pngLeft == newPng) << pngLeft.size();
    EXPECT_TRUE(rawLeft == "old raw" || rawLeft == newRaw) << rawLeft.size();
    EXPECT_TRUE(sidecarLeft == "old xml" || sidecarLeft == newSidecar) << sidecarLeft;
    // The sidecar is renamed last: a new sidecar never stands beside an old RAW file.
    EXPECT_FALSE(sidecarLeft == newSidecar && rawLeft == "old raw");
    // Whatever temporary file the kill left goes with the next write of each target.
    ASSERT_TRUE(WriteGrayPng(png, 1, 1, PixelStrips(gray.data(), 1, 1, 1), nullptr));
    ASSERT_TRUE(WriteRawWithSidecar(raw, store, 1, 1, nullptr));
    EXPECT_EQ((std::vector<std::string>{"big.img", "big.img.xml", "big.png"}), folder.Names());
  }
}

}  // namespace
