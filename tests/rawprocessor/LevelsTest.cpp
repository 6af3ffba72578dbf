// Conversions to 8 bits, the histogram copy and the automatic level window.
#include "TestSupport.h"

#include <ctime>

namespace {

std::vector<uint8_t> Downscaled(const std::vector<uint16_t>& samples, int mode, bool invert) {
  RAWProcessor store;
  EXPECT_TRUE(LoadSamples(store, samples, 1));
  std::vector<uint8_t> out;
  EXPECT_TRUE(store.Get8bitDownscaled(out, mode, invert));
  return out;
}

std::vector<uint8_t> Windowed(const std::vector<uint16_t>& samples, uint16_t low, uint16_t high, bool invert) {
  RAWProcessor store;
  EXPECT_TRUE(LoadSamples(store, samples, 1));
  std::vector<uint8_t> out(3, 77);
  EXPECT_TRUE(store.GetWindowed8bit(LevelWindow{1, low, high}, out, invert));
  return out;
}

struct ConversionCase {
  const char* name;
  std::vector<uint16_t> samples;
  int mode;  // -1: windowed with low..high
  uint16_t low, high;
  std::vector<uint8_t> plain, inverted;
};

class LevelConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(LevelConversion, MapsLevelsToBytes) {
  const ConversionCase& c = GetParam();
  for (bool invert : {false, true}) {
    const std::vector<uint8_t> out = c.mode < 0 ? Windowed(c.samples, c.low, c.high, invert)
                                                : Downscaled(c.samples, c.mode, invert);
    EXPECT_EQ(invert ? c.inverted : c.plain, out) << (invert ? "inverted" : "plain");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelConversion,
    ::testing::Values(
        ConversionCase{"Mode0", {4000, 2000, 0}, 0, 0, 0, {255, 127, 0}, {0, 128, 255}},
        ConversionCase{"Mode1Full", {65535, 257, 0}, 1, 0, 0, {255, 1, 0}, {0, 254, 255}},
        // Single precision puts the top of a 12-bit image just below 255.
        ConversionCase{"Mode1TwelveBit", {4095, 2047}, 1, 0, 0, {254, 127}, {1, 128}},
        // Level 0 times an infinite scale is not a number: all-zero images are white.
        ConversionCase{"Mode0AllZero", {0, 0}, 0, 0, 0, {255, 255}, {0, 0}},
        ConversionCase{"Mode1AllZero", {0, 0}, 1, 0, 0, {255, 255}, {0, 0}},
        ConversionCase{"Window", {500, 2000, 3000, 60000, 1000}, -1, 1000, 3000,
                       {0, 127, 255, 255, 0}, {255, 128, 0, 0, 255}},
        // 7 x (255 / 7) in single precision lies just below 255.
        ConversionCase{"SevenLevelWindow", {1000, 1003, 1007, 5000}, -1, 1000, 1007, {0, 109, 254, 254},
                       {255, 146, 1, 1}},
        ConversionCase{"ZeroWidthWindow", {0, 1000, 65535}, -1, 1000, 1000, {0, 0, 0}, {255, 255, 255}},
        ConversionCase{"ReversedWindow", {0, 1500, 2000, 2001, 65535}, -1, 3000, 2000,
                       {0, 0, 0, 255, 255}, {255, 255, 255, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LevelConversionRules, RefusalsLeaveTheOutputAlone) {
  RAWProcessor store;
  std::vector<uint8_t> out(3, 77);
  EXPECT_FALSE(store.Get8bitDownscaled(out, 1, false));  // nothing loaded
  ASSERT_TRUE(LoadSamples(store, {1, 2, 3}, 1));
  EXPECT_FALSE(store.GetWindowed8bit(LevelWindow{0, 0, 10}, out, false));  // no window set
  EXPECT_EQ(std::vector<uint8_t>(3, 77), out);
}

TEST(LevelConversionRules, NotLoadedStoreStillConvertsWindowed) {
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, {0, 50, 100}, 1));
  store.loaded = false;  // samples held, but marked not loaded
  std::vector<uint8_t> out;
  EXPECT_FALSE(store.Get8bitDownscaled(out, 1, false));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(store.GetWindowed8bit(LevelWindow{5, 0, 100}, out, false));
  EXPECT_EQ((std::vector<uint8_t>{0, 127, 255}), out);

  RAWProcessor empty;
  out.assign(4, 1);
  EXPECT_TRUE(empty.GetWindowed8bit(LevelWindow{5, 0, 100}, out, false));
  EXPECT_TRUE(out.empty());
}

class CountingFilter : public rawimagefilter_if {
public:
  bool Convert(const SampleBuffer& samples, std::vector<uint8_t>& out) override {
    seen.assign(samples.begin(), samples.end());
    zeroed = out == std::vector<uint8_t>(samples.size(), 0);
    out[0] = 42;
    return false;
  }
  std::vector<uint16_t> seen;
  bool zeroed = false;
};

TEST(LevelConversionRules, OtherModesUseTheFilter) {
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, {10, 20}, 1));
  std::vector<uint8_t> out(5, 9);
  EXPECT_TRUE(store.Get8bitDownscaled(out, 2, true));
  EXPECT_EQ(std::vector<uint8_t>(2, 0), out);

  CountingFilter filter;
  store.filter = &filter;
  EXPECT_FALSE(store.Get8bitDownscaled(out, 7, true));
  EXPECT_EQ((std::vector<uint16_t>{10, 20}), filter.seen);
  EXPECT_TRUE(filter.zeroed);
  EXPECT_EQ((std::vector<uint8_t>{42, 0}), out);
}

TEST(LevelConversionRules, ParallelConversionsEqualSerialOnes) {
  const std::vector<uint16_t> samples = RandomSamples(10007);
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, samples, 1));
  auto convertAll = [&](int threads) {
    ThreadCount count(threads);
    std::vector<uint8_t> a, b;
    EXPECT_TRUE(store.Get8bitDownscaled(a, 1, true));
    EXPECT_TRUE(store.GetWindowed8bit(LevelWindow{1, 300, 3900}, b, false));
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<uint8_t> serial = convertAll(1);
  EXPECT_EQ(serial, convertAll(7));
  // And the serial result is the per-sample formula.
  const float scale = 65535.0f / 4095.0f * 0.0038910506f;
  for (size_t i = 0; i < samples.size(); ++i) {
    const float v = samples[i] * scale;
    ASSERT_EQ(255 - (v < 255.0f ? int(v) : 255), serial[i]) << i;
  }
}

TEST(Histogram, CopiesLevelsBelowTheTop) {
  RAWProcessor store;
  std::vector<uint32_t> out(2, 5);
  EXPECT_FALSE(store.GetHistogram(out));
  ASSERT_TRUE(LoadSamples(store, {0, 0}, 1));
  EXPECT_FALSE(store.GetHistogram(out));  // top level 0
  EXPECT_EQ(std::vector<uint32_t>(2, 5), out);

  ASSERT_TRUE(LoadSamples(store, {4095, 4094, 4094, 0}, 1));
  ASSERT_TRUE(store.GetHistogram(out));
  ASSERT_EQ(4095u, out.size());
  EXPECT_EQ(1u, out[0]);
  EXPECT_EQ(2u, out[4094]);
}

// Samples whose histogram has `count` at each level of every [first, last) range, plus one
// sample at maxLevel.
std::vector<uint16_t> Dense(std::initializer_list<std::pair<int, int>> ranges, uint16_t maxLevel,
                            uint32_t count = 1000) {
  std::vector<uint16_t> samples;
  for (const auto& range : ranges)
    for (int level = range.first; level < range.second; ++level) samples.insert(samples.end(), count, uint16_t(level));
  samples.push_back(maxLevel);
  return samples;
}

struct WindowCase {
  const char* name;
  std::vector<uint16_t> samples;
  bool found;
  uint16_t low, high;
};

class AutoLevelWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(AutoLevelWindow, FindsTheDenseRuns) {
  const WindowCase& c = GetParam();
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, c.samples, 1));
  LevelWindow window{0, 1, 2};
  const uint32_t before = uint32_t(std::time(nullptr));
  EXPECT_EQ(c.found, store.GetAutoLevelWindow(window));
  // Stamped with the calendar time in seconds, found or not.
  EXPECT_LE(before, window.stamp);
  EXPECT_GE(uint32_t(std::time(nullptr)), window.stamp);
  EXPECT_EQ(c.low, window.low);
  EXPECT_EQ(c.high, window.high);
}

// A run of counts 1000 over [a, b) opens at a and closes at b + 3, where the halved count
// first falls below 100 (500, 250, 125, 62).
INSTANTIATE_TEST_SUITE_P(
    Histograms, AutoLevelWindow,
    ::testing::Values(
        WindowCase{"SingleRun", Dense({{10, 50}}, 60, 1000), true, 10, 53},
        WindowCase{"NarrowerRunAbove", Dense({{100, 297}, {900, 997}}, 2000), true, 100, 1000},
        WindowCase{"WiderRunAbove", Dense({{100, 197}, {500, 797}}, 2000), true, 500, 800},
        // Widths 50, 100, 80: the widest is the middle one, the second widest the last.
        WindowCase{"SecondWidestAfter", Dense({{0, 47}, {100, 197}, {300, 377}}, 2000), true, 100, 380},
        // Widths 100, 50, 100: on a tie the earlier run stays widest; the third displaces the
        // second as second widest.
        WindowCase{"TieKeepsTheEarlier", Dense({{0, 97}, {200, 247}, {300, 397}}, 2000), true, 0, 400},
        // 200 per level halves to exactly 100 at level 0, which opens nothing.
        WindowCase{"ExactlyHundred", Dense({{0, 40}}, 100, 200), true, 1, 40},
        // Still dense at maxLevel - 1: the open run is dropped.
        WindowCase{"OpenRunDropped", Dense({{10, 50}}, 50), false, 0, 65535},
        WindowCase{"Sparse", RandomSamples(1000), false, 0, 65535}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AutoLevelWindowRules, EmptyHistogramLeavesTheWindow) {
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, {0, 0, 0}, 1));
  LevelWindow window{0, 1, 2};
  EXPECT_FALSE(store.GetAutoLevelWindow(window));
  EXPECT_EQ(0u, window.stamp);
  EXPECT_EQ(1, window.low);
  EXPECT_EQ(2, window.high);
}

}  // namespace
