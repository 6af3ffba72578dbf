// The first view of a loaded image: its initial level window and the 8-bit conversion the
// window shows, with the settings each route starts with.
#include "Imaging.h"
#include "ImagingTestSupport.h"
#include "Platform.h"

namespace {

bool Load(RAWProcessor& store, const std::vector<uint16_t>& samples, uint32_t height) {
  std::vector<uint8_t> bytes;
  for (const uint16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s));
    bytes.push_back(static_cast<uint8_t>(s >> 8));
  }
  return store.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), height);
}

TEST(InitialLevelWindow, TheAutomaticWindowFromZeroOrTheLevelRange) {
  // 300 samples on each of the levels 1000..1099 and a sparse tail that closes the run:
  // dense enough for an automatic window.
  std::vector<uint16_t> dense;
  for (int level = 1000; level < 1100; ++level) dense.insert(dense.end(), 300, uint16_t(level));
  dense.push_back(1200);
  RAWProcessor store;
  ASSERT_TRUE(Load(store, dense, 100));
  LevelWindow automatic{};
  ASSERT_TRUE(store.GetAutoLevelWindow(automatic));
  const LevelWindow window = InitialLevelWindow(store);
  EXPECT_NE(0u, window.stamp);
  EXPECT_EQ(0, window.low);
  EXPECT_EQ(automatic.high, window.high);

  // Few samples per level: no dense run, so the level range, stamped with the tick count.
  SetTickCountHook([] { return 4242u; });
  ASSERT_TRUE(Load(store, {300, 1700, 3000}, 1));
  const LevelWindow range = InitialLevelWindow(store);
  SetTickCountHook(nullptr);
  EXPECT_EQ((std::vector<int>{4242, 300, 3000}),
            (std::vector<int>{int(range.stamp), range.low, range.high}));
}

TEST(ConvertToGray, TheWindowsConversionForEachRoute) {
  RAWProcessor store;
  ASSERT_TRUE(Load(store, {0, 1000, 2000, 4000}, 2));
  ImageView view;
  view.windowed = true;
  view.window = {1, 1000, 3000};
  view.inverse = true;
  struct Case {
    const char* name;
    GraySettings settings;
    std::vector<uint8_t> expected;
  };
  std::vector<uint8_t> fullRange, windowed;
  ASSERT_TRUE(store.Get8bitDownscaled(fullRange, kFullRangeScaled, true));
  ASSERT_TRUE(store.GetWindowed8bit(view.window, windowed, true));
  ImageView curve = view;
  std::vector<uint8_t> grays(65536, 9);
  grays[1000] = 50;
  grays[4000] = 200;
  curve.grays = std::make_shared<const std::vector<uint8_t>>(grays);
  const Case cases[] = {
      {"RAW, inverted", RawGraySettings(true), fullRange},
      {"DICOM through its window", ShownGraySettings(view, false), windowed},
      {"DICOM through its curve, inverted", ShownGraySettings(curve, false), {246, 205, 246, 55}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(9, 7);
    ASSERT_TRUE(ConvertToGray(store, c.settings, out));
    EXPECT_EQ(c.expected, out);
  }
  EXPECT_FALSE(RawGraySettings(false).invert);
  EXPECT_FALSE(RawGraySettings(false).windowed);

  // Nothing to convert: the output stays as it was.
  RAWProcessor empty;
  std::vector<uint8_t> out(3, 7);
  EXPECT_FALSE(ConvertToGray(empty, RawGraySettings(true), out));
  GraySettings noWindow;
  noWindow.windowed = true;
  EXPECT_FALSE(ConvertToGray(store, noWindow, out));
  EXPECT_EQ(std::vector<uint8_t>(3, 7), out);
}

}  // namespace
