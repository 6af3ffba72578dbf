// The store: memory loads and hand-overs, statistics, height changes, inversion and saving.
#include "TestSupport.h"

#include <algorithm>

#include "../support/ProcessLimits.h"

namespace {

// The last argument selects big-endian input: bytes 34 12 give 0x1234 without it and 0x3412 with
// it. The count is in samples, so the fifth byte is not part of either result.
TEST(RawStore, DecodesEitherByteOrderInPlace) {
  std::vector<uint8_t> bytes = {0x34, 0x12, 0xFF, 0x00, 0x01};
  std::vector<uint16_t> little(2), big(2);
  DecodeSamples(little.data(), bytes.data(), 2, false);
  DecodeSamples(big.data(), bytes.data(), 2, true);
  EXPECT_EQ((std::vector<uint16_t>{0x1234, 0x00FF}), little);
  EXPECT_EQ((std::vector<uint16_t>{0x3412, 0xFF00}), big);
  // Over the bytes themselves, as a file read into the sample buffer is decoded.
  uint16_t* samples = reinterpret_cast<uint16_t*>(bytes.data());
  // Source and destination start at the same address, so each pair of bytes has to be read before
  // its sample is written over it.
  DecodeSamples(samples, bytes.data(), 2, true);
  EXPECT_EQ(0x3412, samples[0]);
  EXPECT_EQ(0xFF00, samples[1]);
}

// The width is the sample count divided by the height, rounded down: 5 / 2 = 2 with one sample
// over, 2 / 5 = 0, 3 / 1 = 3. A width of 0 is still a successful hand-over.
TEST(RawStore, AdoptedSamplesAreTakenOverAndCounted) {
  const struct {
    const char* name;
    std::vector<uint16_t> samples;
    uint32_t height;
    uint32_t width;
  } cases[] = {
      {"remainder kept", {1, 2, 3, 4, 5}, 2, 2},  // the fifth sample lies outside 2 x 2
      {"height above the count", {1, 2}, 5, 0},
      {"one row", {7, 3, 9}, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RAWProcessor store;
    // An earlier image with higher levels is loaded first, so levels or samples left over from it
    // would show up in the checks.
    ASSERT_TRUE(LoadSamples(store, {100, 200, 300, 400}, 2));
    SampleBuffer buffer(c.samples.begin(), c.samples.end());
    // Noted before the move, because afterwards only the store can tell where the samples are.
    const uint16_t* storage = buffer.data();
    ASSERT_TRUE(store.AdoptSamples(std::move(buffer), c.height));
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(storage, store.GetPixels());  // not copied
    EXPECT_TRUE(store.loaded);
    EXPECT_EQ(c.samples, HeldSamples(store));
    EXPECT_EQ(c.width, store.width);
    EXPECT_EQ(c.height, store.height);
    EXPECT_EQ(*std::max_element(c.samples.begin(), c.samples.end()), store.maxLevel);
    EXPECT_EQ(*std::min_element(c.samples.begin(), c.samples.end()), store.minLevel);
  }
}

// The third byte is half a sample and is dropped. Clearing the first byte after the load would
// turn the sample into 0x1200 if the store still pointed at the caller's memory.
TEST(RawStore, MemoryLoadIsAlwaysLittleEndianAndCopies) {
  RAWProcessor store;
  std::vector<uint8_t> bytes = {0x34, 0x12, 0x01};
  ASSERT_TRUE(store.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), 1));
  bytes[0] = 0;
  EXPECT_EQ(std::vector<uint16_t>{0x1234}, HeldSamples(store));
  EXPECT_TRUE(store.loaded);
}

// Bytes are widened without scaling, so 255 stays 255. Six of them over two rows give a width of
// 3.
TEST(RawStore, ByteLoadMakesOneSamplePerByte) {
  RAWProcessor store;
  const std::vector<uint8_t> bytes = {0, 7, 255, 128, 1, 2};
  ASSERT_TRUE(store.LoadFromBytes(bytes.data(), uint32_t(bytes.size()), 2));
  EXPECT_EQ((std::vector<uint16_t>{0, 7, 255, 128, 1, 2}), HeldSamples(store));
  EXPECT_EQ(3u, store.width);
  EXPECT_EQ(255, store.maxLevel);
  EXPECT_EQ(0, store.minLevel);
}

struct DepthCase {
  uint16_t maxLevel;
  uint8_t bitDepth;
};

class RawBitDepth : public ::testing::TestWithParam<DepthCase> {};

// The second sample, 3, fixes the lowest level, so the depth can follow only from the parameter.
TEST_P(RawBitDepth, FollowsTheHighestLevel) {
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, {GetParam().maxLevel, 3}, 1));
  EXPECT_EQ(GetParam().bitDepth, store.bitDepth);
  EXPECT_EQ(GetParam().maxLevel, store.maxLevel);
  EXPECT_EQ(GetParam().maxLevel, store.topLevel);
  EXPECT_EQ(3, store.minLevel);
  // The sum is formed as an int. For 65535 it is 65538 and the middle 32769, whereas a 16-bit sum
  // would wrap to 2 and give 1.
  EXPECT_EQ((3 + GetParam().maxLevel) / 2, store.medLevel);
}

// The values sit on both sides of each step: 10 bits up to 2047, 12 from 2048, 14 from 8192 and 16
// from 20480. The 16384 case shows that nothing changes inside the 14-bit range.
INSTANTIATE_TEST_SUITE_P(Thresholds, RawBitDepth,
                         ::testing::Values(DepthCase{2047, 10}, DepthCase{2048, 12}, DepthCase{8191, 12},
                                           DepthCase{8192, 14}, DepthCase{16384, 14}, DepthCase{20479, 14},
                                           DepthCase{20480, 16}, DepthCase{65535, 16}));

TEST(RawStore, StatisticsAndHistogramCountEverySample) {
  RAWProcessor single;
  ASSERT_TRUE(LoadSamples(single, {5}, 1));
  EXPECT_EQ(5, single.minLevel);
  EXPECT_EQ(5, single.maxLevel);
  EXPECT_EQ(5, single.medLevel);

  // The remainder sample (level 9, outside the 2 x 2 image) is counted too.
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, {4, 2, 4, 8, 9}, 2));
  std::vector<uint32_t> histogram;
  ASSERT_TRUE(store.GetHistogram(histogram));
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 1, 0, 2, 0, 0, 0, 1}), histogram);
  EXPECT_EQ(2, store.minLevel);
  EXPECT_EQ(9, store.maxLevel);
  // (2 + 9) / 2 rounded down. Without the remainder sample the highest level would be 8, although
  // the middle would still be 5.
  EXPECT_EQ(5, store.medLevel);
}

// 10007 samples don't divide evenly among seven threads, so the partial results being merged come
// from slices of unequal size.
TEST(RawStore, StatisticsDoNotDependOnTheThreadCount) {
  const std::vector<uint16_t> samples = RandomSamples(10007, 60000);
  RAWProcessor serial, parallel;
  {
    ThreadCount one(1);
    ASSERT_TRUE(LoadSamples(serial, samples, 13));
  }
  {
    ThreadCount seven(7);
    ASSERT_TRUE(LoadSamples(parallel, samples, 13));
  }
  std::vector<uint32_t> a, b;
  ASSERT_TRUE(serial.GetHistogram(a));
  ASSERT_TRUE(parallel.GetHistogram(b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(serial.minLevel, parallel.minLevel);
  EXPECT_EQ(serial.maxLevel, parallel.maxLevel);
  EXPECT_EQ(samples, HeldSamples(parallel));
}

// A refused load of any of these kinds leaves the previous image exactly as it was.
TEST(RawStore, RefusedLoadsLeaveTheStoreAlone) {
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, {7, 8, 9}, 1));
  const std::vector<uint8_t> bytes = {1, 0};
  // Parentheses give two samples of value 5; braces would give the samples 2 and 5.
  SampleBuffer offered(2, 5);
  // The calls run while the array is being filled, one after another on the same store. The state
  // checks below therefore cover the combined effect of all six refusals.
  const struct {
    const char* what;
    bool refused;
  } cases[] = {
      {"memory height 0", !store.LoadFromMemory(bytes.data(), 2, 0)},
      {"memory null", !store.LoadFromMemory(nullptr, 2, 1)},
      {"memory length 0", !store.LoadFromMemory(bytes.data(), 0, 1)},
      {"bytes null", !store.LoadFromBytes(nullptr, 2, 1)},
      {"bytes height 0", !store.LoadFromBytes(bytes.data(), 2, 0)},
      {"adopted height 0", !store.AdoptSamples(std::move(offered), 0)},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.refused) << c.what;
  EXPECT_EQ(2u, offered.size());  // a refused hand-over keeps the caller's samples
  EXPECT_TRUE(store.loaded);
  EXPECT_EQ((std::vector<uint16_t>{7, 8, 9}), HeldSamples(store));
  EXPECT_EQ(3u, store.width);
  EXPECT_EQ(1u, store.height);
  EXPECT_EQ(9, store.maxLevel);
}

// One byte is less than a sample, so the load succeeds with nothing in it. The levels then keep
// the values a search starts from, lowest 65535 and highest 0, and the middle is their half sum,
// 32767.
TEST(RawStore, OneByteBufferGivesAnEmptyImage) {
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, {7, 8}, 1));
  const uint8_t byte = 3;
  ASSERT_TRUE(store.LoadFromMemory(&byte, 1, 1));
  EXPECT_TRUE(store.loaded);
  EXPECT_EQ(0u, store.GetPixelCount());
  EXPECT_EQ(nullptr, store.GetPixels());
  EXPECT_EQ(0u, store.width);
  EXPECT_EQ(65535, store.minLevel);
  EXPECT_EQ(0, store.maxLevel);
  EXPECT_EQ(32767, store.medLevel);
  EXPECT_EQ(0, store.topLevel);
}

// Only the samples, the loaded flag and topLevel are reset. The other levels, the bit depth and
// the width still describe the old image, so loaded has to be checked before relying on them.
TEST(RawStore, UnloadEmptiesButKeepsTheLevels) {
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, {100, 3000, 5}, 1));
  store.Unload();
  EXPECT_FALSE(store.loaded);
  EXPECT_EQ(0u, store.GetPixelCount());
  EXPECT_EQ(nullptr, store.GetPixels());
  EXPECT_EQ(0, store.topLevel);
  EXPECT_EQ(3000, store.maxLevel);
  EXPECT_EQ(12, store.bitDepth);
  EXPECT_EQ(3u, store.width);
  std::vector<uint32_t> histogram;
  EXPECT_FALSE(store.GetHistogram(histogram));
}

// Changing the height only divides the same samples differently; nothing is moved. The cases other
// than the first must leave the 7 x 1 shape as it was.
TEST(RawStore, ChangeHeight) {
  const std::vector<uint16_t> samples = {1, 2, 3, 4, 5, 6, 7};
  const struct {
    bool unload;
    uint32_t height;
    uint32_t expectedWidth, expectedHeight;
  } cases[] = {
      {false, 3, 2, 3},  // 7 samples over 3 rows: one remainder sample
      {false, 0, 7, 1},  // refused
      {false, 1, 7, 1},  // unchanged height
      {true, 3, 7, 1},   // not loaded
  };
  for (const auto& c : cases) {
    RAWProcessor store;
    ASSERT_TRUE(LoadSamples(store, samples, 1));
    if (c.unload) store.Unload();
    store.ChangeHeight(c.height);
    EXPECT_EQ(c.expectedWidth, store.width) << c.height;
    EXPECT_EQ(c.expectedHeight, store.height) << c.height;
  }
}

// Each sample becomes maxLevel minus itself. Keeping maxLevel is what makes a second call undo the
// first: {100, 4000} turns into {3900, 0}, and mirroring that at a newly derived 3900 would give
// {0, 3900} instead of the original.
TEST(RawStore, InvertLevelsMirrorsAtTheHighestLevel) {
  RAWProcessor store;
  // An empty store has nothing to invert and says so.
  EXPECT_FALSE(store.InvertLevels());
  ASSERT_TRUE(LoadSamples(store, {0, 100, 4000}, 1));
  ASSERT_TRUE(store.InvertLevels());
  EXPECT_EQ((std::vector<uint16_t>{4000, 3900, 0}), HeldSamples(store));
  EXPECT_EQ(4000, store.maxLevel);  // the levels are not re-derived
  ASSERT_TRUE(store.InvertLevels());
  EXPECT_EQ((std::vector<uint16_t>{0, 100, 4000}), HeldSamples(store));
}

// The file is bare samples without a header, so the reader has to supply the height again. The
// five remainder samples are written too and come back with the load.
TEST(RawStore, SaveThenLoadRoundTrips) {
  ScratchFolder folder;
  const std::string path = folder.File("export.raw");
  WriteBytes(path, std::vector<uint8_t>(100000, 0xAB));  // an older, longer file is replaced
  const std::vector<uint16_t> samples = RandomSamples(37 * 23 + 5, 65535);  // with a remainder
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, samples, 23));
  ASSERT_TRUE(store.SaveToFile(Wide(path).c_str()));
  EXPECT_EQ(LittleEndian(samples), ReadBytes(path));
  RAWProcessor again;
  const std::vector<uint8_t> written = ReadBytes(path);
  ASSERT_TRUE(again.LoadFromMemory(written.data(), uint32_t(written.size()), 23));
  EXPECT_EQ(samples, HeldSamples(again));
  EXPECT_EQ(37u, again.width);
  // The target must be the only entry, so a helper file used while saving may not stay behind.
  EXPECT_EQ(std::vector<std::string>{"export.raw"}, folder.Names());
}

TEST(RawStore, SaveRefusals) {
  ScratchFolder folder;
  RAWProcessor empty;
  EXPECT_FALSE(empty.SaveToFile(Wide(folder.File("a.raw")).c_str()));
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, {1, 2, 3}, 1));
  EXPECT_FALSE(store.SaveToFile(nullptr));
  EXPECT_FALSE(store.SaveToFile(Wide(folder.File("missing/a.raw")).c_str()));
  // A folder in the target's place stays a folder.
  std::filesystem::create_directory(folder.File("taken"));
  EXPECT_FALSE(store.SaveToFile(Wide(folder.File("taken")).c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(folder.File("taken")));
  EXPECT_TRUE(std::filesystem::is_empty(folder.File("taken")));
  // The whole listing is compared, which also shows that the refused save of the empty store
  // created no a.raw.
  EXPECT_EQ(std::vector<std::string>{"taken"}, folder.Names());
}

// A write that fails part way (here: the process's file size limit, which holds for root as
// for anyone) must not cost the old file.
TEST(RawStore, FailedWriteKeepsTheOldFile) {
  ScratchFolder folder;
  const std::string path = folder.File("old.raw");
  const std::vector<uint8_t> old = {9, 8, 7, 6};
  WriteBytes(path, old);
  RAWProcessor store;
  // 100000 samples are 200000 bytes, far more than the 4096 allowed below, so the write can't
  // complete.
  ASSERT_TRUE(LoadSamples(store, RandomSamples(100000), 100));

  {
    // The limit is confined to this scope so that the checks after it run without it.
    const FileSizeLimit fullDisk(4096);
    EXPECT_FALSE(store.SaveToFile(Wide(path).c_str()));
  }
  EXPECT_EQ(old, ReadBytes(path));
  // Nothing of the partial output may remain next to the old file.
  EXPECT_EQ(std::vector<std::string>{"old.raw"}, folder.Names());
}

}  // namespace
