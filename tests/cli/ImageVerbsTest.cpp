// render and export against the engines: the PNG pixels and the RAW bytes the verbs write,
// computed here from the 16-bit store, its conversions, its resampler and the 8-bit rescaler
// directly, for a table of states; and the failures they report.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "DicomTagReader.h"
#include "RAWProcessor.h"
#include "ResizeEngine.h"
#include "Verbs.h"

namespace {

constexpr uint32_t kWidth = 61, kHeight = 37;  // odd sizes reach the rescalers' tails
// Must stay below kHeight: the store is given only the byte count and the height, so the width
// follows from 2262 / 37 = 61, and 37 or more extra samples would make it 62.
constexpr uint32_t kRemainder = 5;             // samples after the last whole row

// Binary mode keeps the bytes as they are; a file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The gray pixels of an 8-bit grayscale PNG, or nothing when it is not one.
std::vector<uint8_t> PngGray(const std::string& path, uint32_t* width, uint32_t* height) {
  // libpng's simplified reader needs a zeroed structure with its version set before the first
  // call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // The format comes from the file's header and is left as it is, so a colour, alpha or 16-bit PNG
  // is reported here and not quietly converted to gray.
  EXPECT_EQ(image.format, PNG_FORMAT_GRAY) << path;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, so the result compares directly with a width
  // x height vector. The caller's width and height are set only after this succeeds.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  *width = image.width;
  *height = image.height;
  return pixels;
}

// Gives each test a temporary folder of its own with the sample image in it, so files written by
// one test cannot satisfy or disturb another.
class ImageVerbsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A writable array and not a pointer to a literal, since mkdtemp replaces the six X characters
    // in place.
    char name[] = "/tmp/quorvel_cli_test_XXXXXX";
    folder = mkdtemp(name);
    // A 12-bit ramp with seeded noise and one dark and one bright corner.
    std::mt19937 random(3);
    // The fixed seed gives the same samples in each run.
    samples.resize(size_t(kWidth) * kHeight + kRemainder);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = uint16_t(300 + (i % kWidth) * 40 + (i / kWidth) * 25 + random() % 200);
    // The ramp stays within 300..3799 (300 + 60 * 40 + 36 * 25 + 199 at most), so 5 and 4095 are
    // the smallest and largest levels, and a window from minimum to maximum depends on these two
    // samples.
    samples[0] = 5;
    samples[10] = 4095;
    raw = Write("image.raw", Bytes(false));
  }
  // Also runs after a failed ASSERT, which only returns from the test body.
  void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

  // The samples as file bytes, independent of the host's byte order: 4095 becomes FF 0F, or 0F FF
  // when bigEndian is set.
  std::string Bytes(bool bigEndian) const {
    std::string bytes;
    for (const uint16_t s : samples) {
      bytes += char(bigEndian ? s >> 8 : s & 0xFF);
      bytes += char(bigEndian ? s & 0xFF : s >> 8);
    }
    return bytes;
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed to a verb.
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    return folder + "/" + name;
  }
  // The store the window holds after loading the samples.
  void Load(RAWProcessor& store) const {
    // A failing ASSERT in this helper leaves only the helper; the calling test goes on with the
    // store as it is.
    const std::string bytes = Bytes(false);
    ASSERT_TRUE(store.LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                     uint32_t(bytes.size()), kHeight));
  }

  std::string folder, raw;
  // Levels in host order, with the kRemainder samples at the end. The raw file holds the same
  // values.
  std::vector<uint16_t> samples;
};

struct RenderCase {
  const char* name;
  WindowChoice window;
  uint16_t low, high;          // for WindowChoice::Levels
  int invert;                  // -1 unset (inverted), 0 no, 1 yes
  float zoom;
  // Serves both as the option's number and, by a cast, as the ResizeKernel, so the two numberings
  // have to agree.
  int method;
};

TEST_F(ImageVerbsTest, RenderWritesTheViewersPicture) {
  const RenderCase cases[] = {
      {"as loaded", WindowChoice::Initial, 0, 0, -1, 1.0f, 0},
      {"full range not inverted", WindowChoice::Full, 0, 0, 0, 1.0f, 0},
      {"auto window", WindowChoice::Auto, 0, 0, -1, 1.0f, 0},
      {"levels inverted", WindowChoice::Levels, 1000, 2500, 1, 1.0f, 0},
      {"half, nearest", WindowChoice::Initial, 0, 0, -1, 0.5f, 0},
      {"enlarged, bilinear", WindowChoice::Auto, 0, 0, 0, 1.7f, 1},
      {"mixed, bicubic", WindowChoice::Levels, 800, 3000, -1, 0.75f, 2},
      {"enlarged, lanczos", WindowChoice::Full, 0, 0, -1, 2.3f, 3},
      {"tiny zoom keeps a pixel", WindowChoice::Initial, 0, 0, -1, 0.01f, 1},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    CliOptions options;
    options.verb = Verb::Render;
    options.rawHeight = kHeight;
    options.rawHeightGiven = true;
    options.window = c.window;
    options.low = c.low;
    options.high = c.high;
    // Left unset for -1, so that the verb's own default is what gets tested.
    if (c.invert >= 0) options.invert = c.invert == 1;
    options.zoom = c.zoom;
    options.resizeMethod = c.method;
    const std::string png = folder + "/out.png";
    const JobOutcome outcome = RenderOne(raw, png, options);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.text, "");

    // What the window does: the conversion of the state, three equal bytes per pixel, the
    // rescaler at the truncated single-precision size (at least 1).
    RAWProcessor store;
    Load(store);
    // Both -1 and 1 give true: the default display is the inverted one.
    const bool invert = c.invert != 0;
    std::vector<uint8_t> gray;
    if (c.window == WindowChoice::Initial || c.window == WindowChoice::Full) {
      ASSERT_TRUE(store.Get8bitDownscaled(gray, 1, invert));
    } else {
      LevelWindow window{1, c.low, c.high};
      // The automatic window starts at 0; without one the window takes min..max.
      if (c.window == WindowChoice::Auto) {
        if (store.GetAutoLevelWindow(window)) {
          window.low = 0;
        } else {
          window = LevelWindow{1, store.minLevel, store.maxLevel};
        }
      }
      ASSERT_TRUE(store.GetWindowed8bit(window, gray, invert));
    }
    std::vector<uint8_t> rgb;
    // Copies whole rows only, 61 * 37 = 2257 pixels, and so drops the remainder samples from the
    // picture.
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) rgb.insert(rgb.end(), 3, gray[i]);
    // Computed in float and cut, not rounded: at zoom 1.7 the width 103.7 becomes 103 and the
    // height 62.9 becomes 62. At 0.01 both products fall below 1 and are raised to one pixel.
    const unsigned w = std::max(1u, unsigned(float(kWidth) * c.zoom));
    const unsigned h = std::max(1u, unsigned(float(kHeight) * c.zoom));
    std::vector<uint8_t> zoomed(size_t(w) * h * 3);
    ASSERT_TRUE(RescalePixels(ConstByteImage{rgb.data(), kWidth, kHeight, 3, size_t(kWidth) * 3},
                              ByteImage{zoomed.data(), w, h, 3, size_t(w) * 3},
                              static_cast<ResizeKernel>(c.method)));
    std::vector<uint8_t> expected;
    // The three channels went in equal, so the first one stands for the gray value.
    for (size_t i = 0; i < size_t(w) * h; ++i) expected.push_back(zoomed[3 * i]);

    uint32_t pngW = 0, pngH = 0;
    EXPECT_EQ(PngGray(png, &pngW, &pngH), expected);
    EXPECT_EQ(pngW, w);
    EXPECT_EQ(pngH, h);
  }
}

// The same levels reach the verb in another byte order, and then in another sample size; each
// reading option has to lead to the picture the levels call for.
TEST_F(ImageVerbsTest, ReadingOptionsGiveTheSamePicture) {
  CliOptions options;
  options.verb = Verb::Render;
  options.rawHeight = kHeight;
  options.rawHeightGiven = true;
  ASSERT_TRUE(RenderOne(raw, folder + "/little.png", options).ok);
  options.swap = true;
  ASSERT_TRUE(RenderOne(Write("big.raw", Bytes(true)), folder + "/big.png", options).ok);
  // Equal samples and equal options must give the same PNG file, byte for byte.
  EXPECT_EQ(ReadAll(folder + "/big.png"), ReadAll(folder + "/little.png"));

  // One byte per sample: the bytes are the levels.
  std::string bytes;
  // Brings 12 bits down to 8: 4095 becomes 255 and 5 becomes 0.
  for (const uint16_t s : samples) bytes += char(s >> 4);
  // The options object is reused, so the byte swap of the big-endian file has to be taken back.
  options.swap = false;
  options.singleByte = true;
  ASSERT_TRUE(RenderOne(Write("bytes.raw", bytes), folder + "/bytes.png", options).ok);
  RAWProcessor store;
  ASSERT_TRUE(store.LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                                  uint32_t(bytes.size()), kHeight));
  std::vector<uint8_t> gray;
  ASSERT_TRUE(store.Get8bitDownscaled(gray, 1, true));
  // The conversion covers the remainder samples too, while the PNG holds whole rows only.
  gray.resize(size_t(kWidth) * kHeight);
  uint32_t w, h;
  EXPECT_EQ(PngGray(folder + "/bytes.png", &w, &h), gray);
}

TEST_F(ImageVerbsTest, ExportWritesTheResampledLevelsAndTheSidecar) {
  // Indexed by the option's method number. The store numbers its kernels differently: method 3 is
  // its kernel 4.
  const unsigned kRawKernels[] = {0, 1, 2, 4};  // box, bilinear, bicubic, Lanczos-3
  for (int method = 0; method < 4; ++method) {
    {
      // Methods 0 and 2 run with the default display, 1 and 3 with inversion switched off; the two
      // settings are not crossed.
      const int invert = method % 2 == 0 ? -1 : 0;  // the default, then a plain display
      SCOPED_TRACE("method " + std::to_string(method) + " invert " + std::to_string(invert));
      CliOptions options;
      options.verb = Verb::Export;
      options.rawHeight = kHeight;
      options.rawHeightGiven = true;
      options.zoom = 0.6;
      options.resizeMethod = method;
      if (invert >= 0) options.invert = false;
      const std::string out = folder + "/out.raw";
      const JobOutcome outcome = ExportOne(raw, out, options);
      ASSERT_TRUE(outcome.ok) << outcome.error;

      RAWProcessor store;
      Load(store);
      // 36.6 and 22.2 are cut to 36 and 22, the sizes written out in the sidecar text below.
      const int w = int(float(kWidth) * 0.6f), h = int(float(kHeight) * 0.6f);
      // Rescale hands over a new store that the caller has to delete, hence the unique_ptr.
      std::unique_ptr<RAWProcessor> copy(store.Rescale(w, h, kRawKernels[method]));
      ASSERT_TRUE(copy);
      // An inverted display (the default) writes the levels as they are, any other inverted.
      if (invert == 0) copy->InvertLevels();
      std::string expected;
      for (uint32_t i = 0; i < copy->GetPixelCount(); ++i) {
        expected += char(copy->GetPixels()[i] & 0xFF);
        expected += char(copy->GetPixels()[i] >> 8);
      }
      EXPECT_EQ(ReadAll(out), expected);
      // Compared to the last character, tabs and CRLF line ends included. The source width is 61,
      // so the remainder samples do not show in it.
      EXPECT_EQ(ReadAll(out + ".xml"),
                "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<file name=\"" + out +
                    "\">\r\n\t<sizes>\r\n\t\t<source width=\"61\" height=\"37\" />\r\n"
                    "\t\t<scaled width=\"36\" height=\"22\" />\r\n\t</sizes>\r\n</file>\r\n");
    }
  }
}

TEST_F(ImageVerbsTest, DicomRendersThroughTheFilesWindow) {
  const std::string mr = "/usr/lib/python3/dist-packages/pydicom/data/test_files/MR_small.dcm";
  if (access(mr.c_str(), R_OK) != 0) GTEST_SKIP() << "pydicom's test files are not installed";
  // No height is given: the size comes from the DICOM file itself.
  CliOptions options;
  options.verb = Verb::Render;
  const std::string png = folder + "/mr.png";
  ASSERT_TRUE(RenderOne(mr, png, options).ok);
  // The file's centre 600 and width 1600 reach down to the value -200, which becomes level 0:
  // the levels are the samples + 200 and the window is 0..1599; not inverted.
  const std::wstring wide(mr.begin(), mr.end());
  const DicomTagReader reader(wide.c_str());
  const DicomElement* pixels = reader.Find(0x7FE00010);
  // heapValue is read below, so the element must be present and hold its value on the heap.
  ASSERT_TRUE(pixels != nullptr && pixels->onHeap);
  std::vector<uint8_t> levels(pixels->heapValue, pixels->heapValue + pixels->length);
  for (size_t i = 0; i + 1 < levels.size(); i += 2) {
    // The cast to int16_t brings back the sign: the bytes 38 FF are 0xFF38, which is -200 and
    // becomes level 0 on the next line.
    const int sample = int16_t(uint16_t(levels[i] | levels[i + 1] << 8));
    const uint16_t level = uint16_t(sample + 200);
    levels[i] = uint8_t(level);
    levels[i + 1] = uint8_t(level >> 8);
  }
  RAWProcessor store;
  ASSERT_TRUE(store.LoadFromMemory(levels.data(), uint32_t(levels.size()), 64));
  std::vector<uint8_t> gray;
  // The upper end follows the same way as the lower: 600 - 0.5 + 799.5 = 1399, and 1399 + 200 =
  // 1599.
  ASSERT_TRUE(store.GetWindowed8bit(LevelWindow{1, 0, 1599}, gray, false));
  uint32_t w, h;
  EXPECT_EQ(PngGray(png, &w, &h), gray);
  EXPECT_EQ(w, 64u);
}

TEST_F(ImageVerbsTest, FailuresNameTheirCause) {
  CliOptions options;
  options.verb = Verb::Render;
  options.rawHeight = kHeight;
  options.rawHeightGiven = true;
  const std::string png = folder + "/out.png";
  struct Case {
    std::string input, output, error;
    uint32_t height;
  };
  // A height of 2263 for 2262 samples leaves less than one sample per row. The unwritable output
  // expects its own path at the start of the message, the other rows a cause.
  const Case cases[] = {
      {folder + "/missing.raw", png, "no such file", kHeight},
      {folder, png, "is a folder", kHeight},
      {Write("empty.raw", ""), png, "is empty", kHeight},
      {raw, png, "holds no whole row", uint32_t(samples.size() + 1)},
      {raw, folder + "/no/such/folder.png", folder + "/no/such/folder.png: ", kHeight},
      {Write("fake.dcm", std::string(300, 'x')), png, "is not a DICOM file", kHeight},
  };
  for (const Case& c : cases) {
    options.rawHeight = c.height;
    options.rawHeightGiven = true;
    const JobOutcome outcome = RenderOne(c.input, c.output, options);
    EXPECT_FALSE(outcome.ok) << c.input;
    // Finding the text at position 0 compares the beginning only, so what follows the cause, such
    // as the system's own wording, may vary.
    EXPECT_EQ(outcome.error.rfind(c.error, 0), 0u) << outcome.error;
  }
  // Most rows name this same output, and no failure may leave a file there.
  EXPECT_EQ(access(png.c_str(), F_OK), -1);
}

// 9300 x 9300 samples at zoom 5 would be 46500 x 46500 samples, beyond what one store holds.
TEST_F(ImageVerbsTest, AnExportTooLargeToHoldSaysSo) {
  const std::string big = Write("big.raw", "");
  // Extends the empty file to 172,980,000 bytes that read as zeros, without building them in
  // memory first.
  std::filesystem::resize_file(big, uint64_t(9300) * 9300 * 2);
  CliOptions options;
  options.verb = Verb::Export;
  options.rawHeight = 9300;
  options.rawHeightGiven = true;
  options.zoom = 5.0;
  const std::string out = folder + "/big_out.raw";
  const JobOutcome outcome = ExportOne(big, out, options);
  EXPECT_FALSE(outcome.ok);
  // 46500 x 46500 is 2,162,250,000 samples, or 4,324,500,000 bytes, which no longer fits in 32
  // bits.
  EXPECT_EQ(outcome.error,
            "the image of 46500 x 46500 samples at this zoom does not fit in memory");
  EXPECT_EQ(access(out.c_str(), F_OK), -1);
}

}  // namespace
