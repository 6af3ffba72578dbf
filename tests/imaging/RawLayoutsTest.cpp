// What the window asks of a RAW layout: the guess's verdict on the layout a file was opened
// with (a wrong height offers the right layout, a right one never offers anything), the
// preview of a layout, and the layout's words.
#include "ImagingTestSupport.h"

#include <cstring>

#include "../support/DetectorImages.h"
#include "Imaging.h"

namespace {

// A 16-bit little-endian exposure file of width x height after `header` zero bytes.
std::string WriteExposure(const ScratchFolder& folder, uint32_t width, uint32_t height,
                          uint32_t seed, size_t header = 0) {
  // Each sample is written low byte first by shifts, so the file is the same on any host. The cast
  // drops fractions and needs every level to lie within 0..65535.
  std::string bytes(header, '\0');
  for (const float level : Exposure(width, height, seed)) {
    const auto sample = static_cast<uint16_t>(level);
    bytes += static_cast<char>(sample & 0xff);
    bytes += static_cast<char>(sample >> 8);
  }
  // The name carries only the size, so a second exposure of the same size in the same folder
  // replaces the first.
  const std::string path = folder.File(std::to_string(width) + "x" + std::to_string(height));
  WriteText(path, bytes);
  return path;
}

// The layout of the height field: width from the file's size.
RawLayout HeightOnly(uint32_t height) {
  // Width stays at its default, which BetterRawLayout and RawLayoutText fill in from the byte
  // count: 655360 bytes at height 512 and two bytes a sample give 640 columns.
  RawLayout layout;
  layout.height = height;
  return layout;
}

struct Verdict {
  uint32_t width, height;  // the file's
  uint32_t givenHeight;    // the height field's
  bool offered;            // the right layout is offered
};

// Each Verdict becomes one test that writes a real file and lets GuessRawLayouts read it, unlike
// the table tests below, which hand BetterRawLayout invented scores.
class RawLayoutVerdict : public ::testing::TestWithParam<Verdict> {};

TEST_P(RawLayoutVerdict, WrongHeightsOfferTheRightLayoutAndRightOnesNothing) {
  const Verdict v = GetParam();
  ScratchFolder folder;
  // The seed comes from the size, so a case gets the same picture in every run.
  const std::string path = WriteExposure(folder, v.width, v.height, v.width + v.height);
  std::vector<RawLayoutGuess> guesses;
  ASSERT_TRUE(GuessRawLayouts(path, &guesses).ok());
  // Two bytes a sample and no header: 640 x 512 gives 655360, the size the table tests pass
  // directly.
  const uint64_t size = uint64_t{v.width} * v.height * 2;
  RawLayoutGuess better;
  // No case is one column wide, so a width still at 1 proves the output was not written.
  better.layout.width = 1;  // must stay so when nothing is offered
  EXPECT_EQ(BetterRawLayout(guesses, HeightOnly(v.givenHeight), size, &better), v.offered);
  if (v.offered) {
    EXPECT_EQ(better.layout.width, v.width);
    EXPECT_EQ(better.layout.height, v.height);
    EXPECT_EQ(better.layout.sample, SampleType::U16);
    // Lower scores are better, and an offered layout has to score below the threshold, not merely
    // beat the given one.
    EXPECT_LT(better.score, kLayoutShowsRows);
  } else {
    EXPECT_EQ(better.layout.width, 1u);
  }
}

// A wrong height need not divide the file evenly. 640 x 512 is 655360 bytes, and rows of 3072
// would leave 106.67 columns; 1536 x 1024 is 3145728 bytes, and 1000 rows would leave 1572.86. The
// square and the larger cases guard against offers where the given height is already right.
INSTANTIATE_TEST_SUITE_P(
    Heights, RawLayoutVerdict,
    ::testing::Values(Verdict{640, 512, 3072, true},      // the default height
                      Verdict{1536, 1024, 1000, true},    // a sheared picture
                      Verdict{320, 256, 3072, true},      // 26 x 3072, striped
                      Verdict{640, 512, 512, false},      // right heights
                      Verdict{1536, 1024, 1024, false},
                      Verdict{3072, 3072, 3072, false},
                      Verdict{2048, 1536, 1536, false},
                      Verdict{1000, 1000, 1000, false},
                      Verdict{512, 512, 512, false}));

// With an empty list there is no best guess to compare with, and the answer must be false rather
// than a read of a first element.
TEST(RawLayoutVerdictTable, NoGuessesOfferNothing) {
  RawLayoutGuess better;
  EXPECT_FALSE(BetterRawLayout({}, HeightOnly(3072), 655360, &better));
}

TEST(RawLayoutVerdictTable, ABestGuessThatShowsNoRowsIsNotOffered) {
  RawLayoutGuess noise;
  noise.layout.width = 640;
  noise.layout.height = 512;
  // The guess differs from the given layout and is the only one, so its score, just past the
  // threshold, is all that can hold it back.
  noise.score = kLayoutShowsRows + 0.1;
  RawLayoutGuess better;
  EXPECT_FALSE(BetterRawLayout({noise}, HeightOnly(3072), 655360, &better));
}

// Both layouts describe 655360 bytes, 640 x 512 against 512 x 640, and HeightOnly(640) resolves to
// the second. Its score is therefore looked up among the guesses and compared with the best one.
TEST(RawLayoutVerdictTable, TheGivenLayoutsOwnScoreDecides) {
  RawLayoutGuess best, given;
  best.layout.width = 640;
  best.layout.height = 512;
  best.score = 0.1;
  given.layout.width = 512;
  given.layout.height = 640;
  RawLayoutGuess better;
  // Half the margin behind the best guess is too close to call; twice the margin, set below, is
  // clear enough to offer the other layout.
  given.score = best.score + kLayoutClearlyBetter / 2;
  EXPECT_FALSE(BetterRawLayout({best, given}, HeightOnly(640), 655360, &better));
  given.score = best.score + kLayoutClearlyBetter * 2;
  EXPECT_TRUE(BetterRawLayout({best, given}, HeightOnly(640), 655360, &better));
  // Another header alone is no other picture.
  best.layout.offset = 512;
  // The 512 extra bytes do not change the width: 655872 / 1024 is 640.5, which rounds down to 640.
  // Width and height then match the best guess and only the offset differs.
  EXPECT_FALSE(BetterRawLayout({best}, HeightOnly(512), 655360 + 512, &better));
}

// The value as a little-endian sample of the type.
template <typename T>
std::string Stored(double value) {
  // The value must fit T, since converting an out-of-range double to an integer type is undefined.
  // The bytes are copied in the host's order, so they are little-endian only on a little-endian
  // host.
  const T sample = static_cast<T>(value);
  return std::string(reinterpret_cast<const char*>(&sample), sizeof sample);
}

std::string StoredAs(SampleType type, double value) {
  switch (type) {
    case SampleType::U8: return Stored<uint8_t>(value);
    case SampleType::U16: return Stored<uint16_t>(value);
    case SampleType::I16: return Stored<int16_t>(value);
    case SampleType::U32: return Stored<uint32_t>(value);
    case SampleType::I32: return Stored<int32_t>(value);
    case SampleType::F32: return Stored<float>(value);
    case SampleType::F64: return Stored<double>(value);
  }
  // Reached only if type holds no listed enumerator. The switch has no default, which lets the
  // compiler warn when a new sample type is added without a case.
  return "";
}

// Samples of `type` in the byte order: the left half of every row lowSample, the right half
// highSample.
std::string HalvesFile(uint32_t width, uint32_t height, SampleType type, bool bigEndian,
                       double lowSample, double highSample, size_t header) {
  // The filler is not zero, so a preview that ignored the offset would take in foreign samples: as
  // u16 they read 0x7f7f, or 32639, far above the 4000 used as the high value.
  std::string bytes(header, '\x7f');
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double v = x < width / 2 ? lowSample : highSample;
      std::string sample = StoredAs(type, v);
      // Reversal works on one sample at a time, so the order of samples stays as it is. For U8 it
      // changes nothing.
      if (bigEndian) std::reverse(sample.begin(), sample.end());
      bytes += sample;
    }
  }
  return bytes;
}

// The values are stored through StoredAs, so low and high must fit the type; only signed and
// floating types may take a negative low.
struct PreviewCase {
  SampleType type;
  bool bigEndian;
  size_t header;
  double low, high;
};

class RawLayoutPreview : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(RawLayoutPreview, ShowsTheFirstFrameAsLaidOut) {
  const PreviewCase c = GetParam();
  ScratchFolder folder;
  const std::string path = folder.File("halves.raw");
  // Two frames: the second (all high) must not show.
  WriteText(path, HalvesFile(400, 100, c.type, c.bigEndian, c.low, c.high, c.header) +
                      HalvesFile(400, 100, c.type, c.bigEndian, c.high, c.high, 0));
  RawLayout layout;
  layout.width = 400;
  layout.height = 100;
  layout.offset = c.header;
  layout.sample = c.type;
  layout.bigEndian = c.bigEndian;
  layout.frames = 2;
  DisplayPicture picture;
  // 400 x 100 shrinks by two to 200 x 50, so the edge at column 200 lands exactly at x = 100 and
  // no preview pixel mixes the halves. The low value must come out as 0 and the high one as 255,
  // whatever the type.
  ASSERT_TRUE(PreviewRawLayout(path, layout, 200, false, &picture).ok());
  ASSERT_EQ(picture.width, 200u);  // the longer side
  ASSERT_EQ(picture.height, 50u);  // the frame's proportions
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      ASSERT_EQ(picture.pixels[size_t(y) * picture.width + x], x < 100 ? 0 : 255)
          << x << "," << y;
    }
  }
  // The fourth argument inverts the picture. The first pixel lies in the left half and the last in
  // the right, so two pixels are enough to show the swap.
  ASSERT_TRUE(PreviewRawLayout(path, layout, 200, true, &picture).ok());
  EXPECT_EQ(picture.pixels.front(), 255);
  EXPECT_EQ(picture.pixels.back(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, RawLayoutPreview,
    ::testing::Values(PreviewCase{SampleType::U8, false, 0, 10, 200},
                      PreviewCase{SampleType::U16, false, 0, 100, 4000},
                      PreviewCase{SampleType::U16, true, 512, 100, 4000},
                      PreviewCase{SampleType::I16, true, 0, -300, 900},
                      PreviewCase{SampleType::U32, false, 1024, 1e3, 3e6},
                      PreviewCase{SampleType::I32, true, 0, -5e5, 5e5},
                      PreviewCase{SampleType::F32, true, 2048, -0.25, 2.5},
                      PreviewCase{SampleType::F64, false, 8, 1e-3, 4.0}));

TEST(RawLayoutPreviewTable, RowsTooLongToReadWholeAreSampled) {
  ScratchFolder folder;
  const std::string path = folder.File("wide.raw");
  // 70000 columns of 8 bytes: more than a row is read whole.
  WriteText(path, HalvesFile(70000, 4, SampleType::F64, false, 1.0, 2.0, 0));
  RawLayout layout;
  layout.width = 70000;
  layout.height = 4;
  layout.sample = SampleType::F64;
  DisplayPicture picture;
  ASSERT_TRUE(PreviewRawLayout(path, layout, 100, false, &picture).ok());
  ASSERT_EQ(picture.width, 100u);
  // In proportion the height would be 4 * 100 / 70000, about 0.006, which would otherwise vanish
  // to zero rows.
  ASSERT_EQ(picture.height, 1u);  // never less than one pixel
  EXPECT_EQ(picture.pixels[0], 0);
  EXPECT_EQ(picture.pixels[99], 255);
}

TEST(RawLayoutPreviewTable, ALayoutLargerThanTheFileIsRefusedByName) {
  ScratchFolder folder;
  const std::string path = folder.File("small.raw");
  WriteText(path, std::string(1000, '\1'));
  RawLayout layout;
  layout.width = 100;
  layout.height = 10;
  DisplayPicture picture;
  // A mark that shows whether a refused preview touched the caller's picture.
  picture.width = 7;
  // 100 x 10 samples at the default two bytes need 2000 bytes, twice what the file holds.
  const LoadResult result = PreviewRawLayout(path, layout, 64, false, &picture);
  EXPECT_EQ(LoadFailureText(result), "the layout needs 2000 bytes, the file holds 1000");
  EXPECT_EQ(picture.width, 7u);
  // The offset now lies past the end of the file, and the message for that gives no byte count.
  layout.offset = 5000;
  EXPECT_EQ(LoadFailureText(PreviewRawLayout(path, layout, 64, false, &picture)),
            "the layout needs more bytes, the file holds 1000");
  EXPECT_EQ(PreviewRawLayout(folder.File("missing"), layout, 64, false, &picture).reason,
            LoadReason::NoSuchFile);
}

TEST(RawLayoutWords, NameWhatDiffersFromThePlainLayout) {
  RawLayout layout = HeightOnly(512);
  // The width in the text is worked out from the size, as 655360 / (512 * 2) = 640. The later
  // calls pass size 0, which is fine because their width is set.
  EXPECT_EQ(RawLayoutText(layout, 655360), "640 x 512 u16");
  layout.width = 320;
  layout.sample = SampleType::F32;
  layout.bigEndian = true;
  layout.frames = 3;
  layout.offset = 512;
  EXPECT_EQ(RawLayoutText(layout, 0), "320 x 512 f32 big-endian x 3 frames after 512 header bytes");
  layout.sample = SampleType::U8;  // one byte has no order
  EXPECT_EQ(RawLayoutText(layout, 0), "320 x 512 u8 x 3 frames after 512 header bytes");
}

}  // namespace
