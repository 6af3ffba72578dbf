// The viewer's display size and the zoomed gray picture of the imaging layer.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "Imaging.h"
#include "ResizeEngine.h"

namespace {

TEST(DisplaySize, TruncatedSinglePrecisionProductOfAtLeastOnePixel) {
  struct Case {
    int size;
    float zoom;
    int expected;
  };
  const Case cases[] = {
      {1000, 0.5f, 500},  {1000, 1.0f, 1000},  {3, 0.75f, 2},         {7, 0.1f, 1},
      {1, 0.01f, 1},      {3072, 5.0f, 15360}, {1000, 0.0f, 0},       {1000, -1.0f, 0},
      {1000, NAN, 0},     {0, 2.0f, 0},        {INT_MAX, 2.0f, 0},    {999, 1.1f, 1098},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DisplaySize(c.size, c.zoom), c.expected) << c.size << " at " << c.zoom;
}

TEST(ZoomGray, SourceSizeIsTheGrayBytesOtherSizesTheRescalersFirstChannel) {
  std::vector<uint8_t> gray(7 * 5 + 2);  // two bytes after the last row, as a remainder
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = uint8_t(i * 37);
  DisplayPicture same;
  ASSERT_TRUE(ZoomGray(std::vector<uint8_t>(gray), 7, 5, 1.0f, 2, &same));
  EXPECT_EQ(same.pixels, gray);
  EXPECT_EQ(same.width, 7u);
  EXPECT_EQ(same.height, 5u);

  DisplayPicture zoomed;
  ASSERT_TRUE(ZoomGray(std::vector<uint8_t>(gray), 7, 5, 1.5f, 3, &zoomed));
  EXPECT_EQ(zoomed.width, 10u);
  EXPECT_EQ(zoomed.height, 7u);
  // The first channel of the three-channel resample the viewer made of its RGB source.
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < 35; ++i) rgb.insert(rgb.end(), 3, gray[i]);
  std::vector<uint8_t> expected(10 * 7 * 3);
  ASSERT_TRUE(RescalePixels(ConstByteImage{rgb.data(), 7, 5, 3, 21},
                            ByteImage{expected.data(), 10, 7, 3, 30}, ResizeKernel::kLanczos3));
  ASSERT_EQ(zoomed.pixels.size(), 70u);
  for (size_t i = 0; i < 70; ++i) EXPECT_EQ(zoomed.pixels[i], expected[3 * i]) << i;
}

TEST(ZoomGray, RefusesWhatTheViewerCannotShow) {
  DisplayPicture out;
  EXPECT_FALSE(ZoomGray(std::vector<uint8_t>(34), 7, 5, 2.0f, 0, &out));  // too short
  EXPECT_FALSE(ZoomGray(std::vector<uint8_t>(35), 7, 5, 0.0f, 0, &out));
  EXPECT_FALSE(ZoomGray(std::vector<uint8_t>(35), 7, 5, 2.0f, 5, &out));
  EXPECT_FALSE(ZoomGray(std::vector<uint8_t>(), 0, 5, 2.0f, 0, &out));
  // A side beyond the int range.
  EXPECT_FALSE(ZoomGray(std::vector<uint8_t>(16 * 16), 16, 16, 2e8f, 0, &out));
  EXPECT_TRUE(out.pixels.empty());
  EXPECT_EQ(out.width, 0u);
}

}  // namespace
