// The RAW layout guess on detector-like images made here: smooth exposures (a tilted
// background, soft blobs and a disc, as a phantom under the beam) with seeded noise, written
// in every sample type, byte order, header size and frame count, and files that fit no layout.
#include "ImagingTestSupport.h"

#include <fcntl.h>

#include <cmath>
#include <cstring>
#include <random>

#include "../support/DetectorImages.h"
#include "Imaging.h"

namespace {

template <typename T>
void Put(T value, bool bigEndian, uint8_t* at) {
  std::memcpy(at, &value, sizeof(T));
  if (bigEndian) std::reverse(at, at + sizeof(T));
}

// A level in the type as detector software stores it, at `at`: 16-bit as it is, 8-bit
// divided by 16, signed about 0 (dark-corrected), 32-bit integers at 18 bits, floats as
// attenuation.
void PutLevel(float level, SampleType type, bool bigEndian, uint8_t* at) {
  switch (type) {
    case SampleType::U8: *at = uint8_t(level / 16); return;
    case SampleType::U16: Put(uint16_t(level), bigEndian, at); return;
    case SampleType::I16: Put(int16_t(level - 1400), bigEndian, at); return;
    case SampleType::U32: Put(uint32_t(level * 64), bigEndian, at); return;
    case SampleType::I32: Put(int32_t((level - 1400) * 64), bigEndian, at); return;
    case SampleType::F32: Put(level / 4096.0f * 2.5f, bigEndian, at); return;
    case SampleType::F64: Put(double(level) * 1e-3, bigEndian, at); return;
  }
}

size_t SampleSize(SampleType type) {
  switch (type) {
    case SampleType::U8: return 1;
    case SampleType::U16:
    case SampleType::I16: return 2;
    case SampleType::U32:
    case SampleType::I32:
    case SampleType::F32: return 4;
    case SampleType::F64: return 8;
  }
  return 0;
}

// A detector header: a name, a few numbers, zeros.
std::vector<uint8_t> Header(uint64_t size) {
  std::vector<uint8_t> header(size, 0);
  const std::string name = "DETECTOR FRAME HEADER v2";
  std::copy_n(name.begin(), std::min<size_t>(name.size(), size), header.begin());
  for (size_t i = 64; i + 4 <= size && i < 128; i += 4) header[i] = uint8_t(i * 7);
  return header;
}

struct LayoutCase {
  const char* name;
  RawLayout layout;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

const LayoutCase kLayouts[] = {
    {"Square512", LayoutOf(512, 512)},
    {"Camera640x512", LayoutOf(640, 512)},
    {"Landscape1024x768", LayoutOf(1024, 768)},
    {"Portrait768x1024", LayoutOf(768, 1024)},
    {"Square1024BigEndian", LayoutOf(1024, 1024, SampleType::U16, true)},
    {"Panel1536x1024Header2048", LayoutOf(1536, 1024, SampleType::U16, false, 2048)},
    {"Panel2048x1536", LayoutOf(2048, 1536)},
    {"Panel2304x2880", LayoutOf(2304, 2880)},
    {"Panel3072x2560", LayoutOf(3072, 2560)},
    {"Panel3072Header512BigEndian", LayoutOf(3072, 3072, SampleType::U16, true, 512)},
    {"Panel2816BigEndian", LayoutOf(2816, 2816, SampleType::U16, true)},
    {"Panel4343", LayoutOf(4343, 4343)},
    {"Unusual1100x900", LayoutOf(1100, 900)},
    {"Small320x256", LayoutOf(320, 256)},
    {"HeaderOfOneRow2048", LayoutOf(2048, 2048, SampleType::U16, false, 4096)},
    {"Bytes1000", LayoutOf(1000, 1000, SampleType::U8)},
    {"Bytes2000x1500", LayoutOf(2000, 1500, SampleType::U8)},
    {"BytesFrames768x576x3", LayoutOf(768, 576, SampleType::U8, false, 0, 3)},
    {"Float512", LayoutOf(512, 512, SampleType::F32)},
    {"FloatBigEndianHeader1024", LayoutOf(1024, 1024, SampleType::F32, true, 1024)},
    {"Double512", LayoutOf(512, 512, SampleType::F64)},
    {"Signed2500x2000", LayoutOf(2500, 2000, SampleType::I16)},
    {"Unsigned32Portrait1200x1600", LayoutOf(1200, 1600, SampleType::U32)},
    {"Signed32BigEndian1024", LayoutOf(1024, 1024, SampleType::I32, true)},
    {"Frames640x512x4", LayoutOf(640, 512, SampleType::U16, false, 0, 4)},
    {"FramesHeader1024x1024x2", LayoutOf(1024, 1024, SampleType::U16, false, 512, 2)},
};

class RawGuessTable : public testing::TestWithParam<LayoutCase> {};

TEST_P(RawGuessTable, BestCandidateIsTheLayoutWritten) {
  const RawLayout& l = GetParam().layout;
  ScratchFolder folder;
  const std::string path = folder.File("image.raw");
  {
    std::ofstream out(path, std::ios::binary);
    const std::vector<uint8_t> header = Header(l.offset);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    const size_t bytes = SampleSize(l.sample);
    std::vector<uint8_t> frame(size_t(l.width) * l.height * bytes);
    for (uint32_t f = 0; f < l.frames; ++f) {
      const std::vector<float> levels = Exposure(l.width, l.height, 1000 * l.width + l.height + f);
      for (size_t i = 0; i < levels.size(); ++i)
        PutLevel(levels[i], l.sample, l.bigEndian, frame.data() + i * bytes);
      out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    }
  }
  std::vector<RawLayoutGuess> guesses;
  ASSERT_TRUE(GuessRawLayouts(path, &guesses).ok());
  ASSERT_FALSE(guesses.empty());
  const RawLayout& best = guesses[0].layout;
  EXPECT_EQ(l.width, best.width);
  EXPECT_EQ(l.height, best.height);
  EXPECT_EQ(l.offset, best.offset);
  EXPECT_EQ(int(l.sample), int(best.sample));
  EXPECT_EQ(l.bigEndian, best.bigEndian);
  EXPECT_EQ(l.frames, best.frames);
  EXPECT_LE(guesses.size(), 8u);
  for (size_t i = 1; i < guesses.size(); ++i) EXPECT_LE(guesses[i - 1].score, guesses[i].score);
  // The margin to the best other shape, for the record.
  for (const RawLayoutGuess& other : guesses) {
    const RawLayout& o = other.layout;
    if (o.width == l.width && o.height == l.height && o.offset == l.offset && o.frames == l.frames)
      continue;
    RecordProperty("runnerUp", std::to_string(o.width) + " x " + std::to_string(o.height) + " x " +
                                   std::to_string(o.frames) + " +" + std::to_string(o.offset));
    RecordProperty("margin", std::to_string(other.score - guesses[0].score));
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RawGuessTable, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                           return std::string(info.param.name);
                         });

std::vector<RawLayoutGuess> GuessFile(const std::string& path, const std::string& bytes) {
  WriteText(path, bytes);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  std::vector<RawLayoutGuess> guesses = GuessRawLayouts(fd, bytes.size());
  close(fd);
  return guesses;
}

std::string Noise(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

TEST(RawGuess, SizesThatFitNoLayoutAreRefusedByName) {
  ScratchFolder folder;
  // Seven bytes; a prime number of bytes (noise, so no header is borne out by rows either);
  // noise with a header's worth of bytes over a 1024 x 1024 image.
  for (const size_t size : {size_t(7), size_t(1000003), size_t(1024 * 1024 * 2 + 700)})
    EXPECT_TRUE(GuessFile(folder.File("noise.raw"), Noise(size)).empty()) << size;
  EXPECT_EQ("fits no RAW layout: 1000003 bytes is no whole number of rows of any usual detector "
            "width",
            NoRawLayoutText(1000003));
}

// 12-bit samples: noise in the low bytes, 0..15 in the high ones.
std::string TwelveBitNoise(size_t samples) {
  std::mt19937 random(5);
  std::string bytes(samples * 2, '\0');
  for (size_t i = 0; i < samples; ++i) {
    const uint16_t sample = uint16_t(random() & 0xFFF);
    bytes[2 * i] = char(sample & 0xFF);
    bytes[2 * i + 1] = char(sample >> 8);
  }
  return bytes;
}

TEST(RawGuess, NoiseOfAWholeSizeStillFitsItsSize) {
  // No rows to compare: the shape decides, a square of 16-bit samples without a header. Read
  // as bytes, 12-bit noise would look more alike than as samples (its high bytes all but
  // agree), sampled from a file too large to be read whole as well.
  ScratchFolder folder;
  const struct {
    const char* name;
    std::string bytes;
    uint32_t side;
  } cases[] = {
      {"16-bit noise", Noise(1024 * 1024 * 2), 1024},
      {"12-bit noise, read whole", TwelveBitNoise(1024 * 1024), 1024},
      {"12-bit noise, sampled", TwelveBitNoise(3072 * 3072), 3072},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RawLayoutGuess> guesses = GuessFile(folder.File("noise.raw"), c.bytes);
    ASSERT_FALSE(guesses.empty());
    EXPECT_EQ(c.side, guesses[0].layout.width);
    EXPECT_EQ(c.side, guesses[0].layout.height);
    EXPECT_EQ(0u, guesses[0].layout.offset);
    EXPECT_EQ(int(SampleType::U16), int(guesses[0].layout.sample));
    EXPECT_FALSE(guesses[0].layout.bigEndian);
  }
}

TEST(RawGuess, AReadThatFailsGivesNothing) {
  // The file is shorter than the size given: the reads come back short.
  ScratchFolder folder;
  const std::string path = folder.File("short.raw");
  WriteText(path, Noise(1024 * 1024));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(GuessRawLayouts(fd, 1024 * 1024 * 2).empty());
  close(fd);
}

TEST(RawGuess, ThePathSaysWhyItCannotBeRead) {
  ScratchFolder folder;
  std::vector<RawLayoutGuess> guesses(1);
  EXPECT_EQ(LoadReason::NoSuchFile, GuessRawLayouts(folder.File("none"), &guesses).reason);
  EXPECT_TRUE(guesses.empty());
  EXPECT_EQ(LoadReason::IsFolder, GuessRawLayouts(folder.path(), &guesses).reason);
  WriteText(folder.File("empty.raw"), "");
  EXPECT_EQ(LoadReason::Empty, GuessRawLayouts(folder.File("empty.raw"), &guesses).reason);
}

}  // namespace
