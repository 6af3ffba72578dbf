// The measurement definitions on images small enough to work out by hand: ellipse
// membership, the even-count median, values of a table, clipping, profile ends and widths,
// and the FWHM.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Imaging.h"

namespace {

// A store holding width x height levels level(i, j), row by row.
void Fill(RAWProcessor& store, uint32_t width, uint32_t height,
          const std::function<uint16_t(uint32_t, uint32_t)>& level) {
  std::vector<uint8_t> bytes;
  for (uint32_t j = 0; j < height; ++j)
    for (uint32_t i = 0; i < width; ++i) {
      const uint16_t l = level(i, j);
      bytes.push_back(uint8_t(l));
      bytes.push_back(uint8_t(l >> 8));
    }
  ASSERT_TRUE(store.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), height));
}

Roi Ellipse(int64_t x, int64_t y, uint32_t w, uint32_t h) {
  return Roi{RoiShape::Ellipse, x, y, w, h};
}

Roi Rectangle(int64_t x, int64_t y, uint32_t w, uint32_t h) {
  return Roi{RoiShape::Rectangle, x, y, w, h};
}

// The region's pixels in its bounding rectangle, one text row per row ('X' held, '.' not).
std::vector<std::string> Mask(const Roi& r) {
  std::vector<std::string> rows;
  for (int64_t j = r.y; j < r.y + int64_t{r.height}; ++j) {
    rows.emplace_back();
    for (int64_t i = r.x; i < r.x + int64_t{r.width}; ++i)
      rows.back() += RoiHolds(r, i, j) ? 'X' : '.';
  }
  return rows;
}

TEST(RoiHolds, EllipsesOnTinyGrids) {
  using Rows = std::vector<std::string>;
  // 4 x 3: cx = 1.5, cy = 1; (i - 1.5)/2 and (0 - 1)/1.5 give 0.0625 + 0.444 for the inner
  // columns of the top row, 0.5625 + 0.444 > 1 for its corners.
  EXPECT_EQ(Mask(Ellipse(7, -3, 4, 3)), (Rows{".XX.", "XXXX", ".XX."}));
  // 5 x 5: (i - 2)^2 + (j - 2)^2 <= 6.25 leaves out only the corners.
  EXPECT_EQ(Mask(Ellipse(0, 0, 5, 5)), (Rows{".XXX.", "XXXXX", "XXXXX", "XXXXX", ".XXX."}));
  // 2 x 10: the top and bottom rows hold no pixel ((0.5/1)^2 + (4.5/5)^2 = 1.06).
  EXPECT_EQ(Mask(Ellipse(0, 0, 2, 10)),
            (Rows{"..", "XX", "XX", "XX", "XX", "XX", "XX", "XX", "XX", ".."}));
  EXPECT_EQ(Mask(Ellipse(3, 3, 1, 1)), (Rows{"X"}));
  EXPECT_EQ(Mask(Rectangle(-1, 0, 3, 2)), (Rows{"XXX", "XXX"}));
  EXPECT_FALSE(RoiHolds(Ellipse(0, 0, 5, 5), 5, 2));  // beyond its bounding rectangle
}

TEST(RoiStats, EvenCountMedianThroughANegativeScale) {
  RAWProcessor store;
  const uint16_t levels[] = {1, 2, 3, 10};
  Fill(store, 4, 1, [&](uint32_t i, uint32_t) { return levels[i]; });
  LevelMeaning meaning;
  meaning.scale = -2.0;
  meaning.offset = 100.0;  // values 98, 96, 94, 80
  RegionStats s;
  ASSERT_TRUE(RoiStats(store, Rectangle(0, 0, 4, 1), meaning, PixelSize{}, &s));
  EXPECT_EQ(s.n, 4u);
  EXPECT_DOUBLE_EQ(s.mean, 92.0);
  EXPECT_DOUBLE_EQ(s.sd, 2.0 * std::sqrt(50.0 / 3.0));  // squares 9 + 4 + 1 + 36 over 3
  EXPECT_EQ(s.min, 80.0);
  EXPECT_EQ(s.max, 98.0);
  EXPECT_EQ(s.median, 95.0);  // the mean of 94 and 96
  EXPECT_EQ(s.areaPx, 4.0);
  EXPECT_TRUE(std::isnan(s.areaMm2));
  EXPECT_DOUBLE_EQ(s.snr, 92.0 / s.sd);
}

// A table (a Modality LUT) puts the values on no line: the statistics follow the values.
TEST(RoiStats, ValuesOfATable) {
  RAWProcessor store;
  const uint16_t levels[] = {1, 2, 2, 3};
  Fill(store, 4, 1, [&](uint32_t i, uint32_t) { return levels[i]; });
  std::vector<double> values(65536, 0.0);
  values[1] = 10;
  values[2] = 11;
  values[3] = 30;  // values 10, 11, 11, 30
  LevelMeaning meaning;
  meaning.table = std::make_shared<const std::vector<double>>(values);
  meaning.unit = "OD";
  EXPECT_FALSE(meaning.LevelIsValue());
  EXPECT_EQ(meaning.Text(3), "30 OD");
  EXPECT_DOUBLE_EQ(meaning.Value(2.25), 15.75);  // between the neighbours' values
  RegionStats s;
  ASSERT_TRUE(RoiStats(store, Rectangle(0, 0, 4, 1), meaning, PixelSize{}, &s));
  EXPECT_DOUBLE_EQ(s.mean, 15.5);
  EXPECT_DOUBLE_EQ(s.sd, std::sqrt((30.25 + 20.25 + 20.25 + 210.25) / 3));
  EXPECT_EQ(s.min, 10.0);
  EXPECT_EQ(s.max, 30.0);
  EXPECT_EQ(s.median, 11.0);
}

TEST(RoiStats, RegionsAreClippedToTheImage) {
  RAWProcessor store;
  Fill(store, 3, 3, [](uint32_t i, uint32_t j) { return uint16_t(10 * j + i); });
  const PixelSize size{0.5, 0.25, false};
  struct Case {
    const char* name;
    Roi region;
    bool measured;
    uint64_t n;
    double mean;
  } cases[] = {
      {"over the top-left corner", Rectangle(-2, -2, 4, 4), true, 4, (0 + 1 + 10 + 11) / 4.0},
      {"over the right edge", Rectangle(2, 1, 5, 1), true, 1, 12.0},
      {"the whole image and more", Rectangle(-1, -1, 5, 5), true, 9, 11.0},
      // Clipping keeps the shape: the quarter of the disc inside the image, whose pixel
      // (2, 2) lies outside it (2^2 + 2^2 > 2.5^2).
      {"a disc centred on a corner", Ellipse(-2, -2, 5, 5), true, 8, (99 - 22) / 8.0},
      {"left of the image", Rectangle(-5, 0, 5, 3), false, 0, 0},
      {"below the image", Ellipse(0, 3, 3, 3), false, 0, 0},
      {"a zero side", Rectangle(0, 0, 0, 3), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegionStats s;
    s.n = 12345;
    EXPECT_EQ(RoiStats(store, c.region, LevelMeaning{}, size, &s), c.measured);
    if (!c.measured) {
      EXPECT_EQ(s.n, 12345u);  // untouched
      continue;
    }
    EXPECT_EQ(s.n, c.n);
    EXPECT_DOUBLE_EQ(s.mean, c.mean);
    EXPECT_DOUBLE_EQ(s.areaMm2, double(c.n) * 0.125);
  }
  RegionStats one;
  ASSERT_TRUE(RoiStats(store, Rectangle(1, 1, 1, 1), LevelMeaning{}, size, &one));
  EXPECT_TRUE(std::isnan(one.sd));  // n - 1 = 0
  EXPECT_TRUE(std::isnan(one.snr));
  RAWProcessor empty;
  RegionStats none;
  EXPECT_FALSE(RoiStats(empty, Rectangle(0, 0, 1, 1), LevelMeaning{}, size, &none));
}

// Every region, clipped or not, measures exactly the pixels RoiHolds names inside the image.
TEST(RoiStats, CountsTheHeldPixelsOfRandomRegions) {
  constexpr uint32_t kWidth = 40, kHeight = 30;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> level(0, 4095), place(-15, 45), side(1, 40);
  std::vector<uint16_t> levels(kWidth * kHeight);
  for (uint16_t& l : levels) l = uint16_t(level(random));
  RAWProcessor store;
  Fill(store, kWidth, kHeight, [&](uint32_t i, uint32_t j) { return levels[j * kWidth + i]; });
  for (int k = 0; k < 400; ++k) {
    const Roi r{k % 2 ? RoiShape::Ellipse : RoiShape::Rectangle, place(random),
                   place(random), uint32_t(side(random)), uint32_t(side(random))};
    std::vector<uint16_t> held;
    for (int64_t j = 0; j < kHeight; ++j)
      for (int64_t i = 0; i < kWidth; ++i)
        if (RoiHolds(r, i, j)) held.push_back(levels[j * kWidth + i]);
    SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                 std::to_string(r.width) + "," + std::to_string(r.height));
    RegionStats s;
    ASSERT_EQ(RoiStats(store, r, LevelMeaning{}, PixelSize{}, &s), !held.empty());
    if (held.empty()) continue;
    double sum = 0;
    for (const uint16_t l : held) sum += l;
    EXPECT_EQ(s.n, held.size());
    EXPECT_DOUBLE_EQ(s.mean, sum / double(held.size()));
  }
}

TEST(RoiStats, OneThreadAndManyGiveTheSameBits) {
  std::mt19937 random(11);
  std::normal_distribution<double> noise(30000.0, 5000.0);
  RAWProcessor store;
  Fill(store, 1500, 1200, [&](uint32_t, uint32_t) {
    return uint16_t(std::clamp(noise(random), 0.0, 65535.0));
  });
  LevelMeaning meaning;
  meaning.scale = 0.0123;
  meaning.offset = -1024.5;
  const Roi region = Ellipse(-100, 10, 1500, 1300);
  RegionStats many, one;
  ASSERT_TRUE(RoiStats(store, region, meaning, PixelSize{}, &many));
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  ASSERT_TRUE(RoiStats(store, region, meaning, PixelSize{}, &one));
  omp_set_num_threads(threads);
  EXPECT_EQ(std::memcmp(&many, &one, sizeof one), 0);
}

TEST(LineProfile, EndsWidthsAndDistancesOnARamp) {
  // A ramp is its own bilinear interpolation: the profile's values are 3x + 5y exactly, and
  // any width across the line averages to the value on it.
  RAWProcessor store;
  Fill(store, 20, 10, [](uint32_t i, uint32_t j) { return uint16_t(3 * i + 5 * j); });
  struct Case {
    const char* name;
    ProfileLine line;
    uint32_t width;
    size_t n;
    double first, last;  // values at P1 and P2
  } cases[] = {
      {"along a row", {2, 3, 12, 3}, 1, 11, 21, 51},
      {"three wide", {2, 3, 12, 3}, 3, 11, 21, 51},
      {"backwards between centres", {12.5, 4.5, 2.5, 4.5}, 4, 11, 60, 30},
      {"a diagonal", {0, 0, 9, 9}, 1, 14, 0, 72},  // round(12.73) + 1
      {"from outside", {-5, 3, 5, 3}, 1, 11, 15, 30},  // P1 clamped to (0, 3)
      {"shorter than half a pixel", {1, 1, 1.3, 1}, 1, 1, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    ASSERT_TRUE(LineProfile(store, c.line, c.width, LevelMeaning{}, PixelSize{}, &p));
    ASSERT_EQ(p.values.size(), c.n);
    EXPECT_NEAR(p.values.front(), c.first, 1e-9);
    EXPECT_NEAR(p.values.back(), c.last, 1e-9);
    const double length = std::hypot(c.line.x2 - c.line.x1, c.line.y2 - c.line.y1);
    EXPECT_EQ(p.lengthPx, length);
    EXPECT_EQ(p.DistancePx(0), 0.0);
    EXPECT_EQ(p.DistancePx(double(c.n - 1)), c.n > 1 ? length : 0.0);
    EXPECT_TRUE(std::isnan(p.lengthMm));
  }
  // Across a column: at x = 0 the normal's points left of the image are clamped to it.
  Profile clamped;
  ASSERT_TRUE(LineProfile(store, {0, 2, 0, 6}, 3, LevelMeaning{}, PixelSize{}, &clamped));
  EXPECT_NEAR(clamped.values[0], (10 + 10 + 13) / 3.0, 1e-9);

  Profile mm;
  ASSERT_TRUE(LineProfile(store, {0, 0, 3, 4}, 1, LevelMeaning{}, PixelSize{0.1, 0.2, false}, &mm));
  EXPECT_EQ(mm.values.size(), 6u);
  EXPECT_EQ(mm.DistancePx(2), 2.0);
  EXPECT_DOUBLE_EQ(mm.DistanceMm(5), std::hypot(0.3, 0.8));
  // A line of round length in millimetres has round distances: 3 x 1 / 10, not 3 x 0.1.
  ASSERT_TRUE(LineProfile(store, {0, 0, 10, 0}, 1, LevelMeaning{}, PixelSize{0.1, 0.1, false}, &mm));
  EXPECT_EQ(mm.DistanceMm(3), 0.3);

  Profile none;
  EXPECT_FALSE(LineProfile(store, {4, 4, 4, 4}, 1, LevelMeaning{}, PixelSize{}, &none));
  EXPECT_FALSE(LineProfile(store, {0, 0, NAN, 4}, 1, LevelMeaning{}, PixelSize{}, &none));
  EXPECT_FALSE(LineProfile(store, {0, 0, 5, 4}, 0, LevelMeaning{}, PixelSize{}, &none));
}

TEST(PeakFwhm, KnownShapes) {
  std::vector<double> gaussian;
  for (int i = 0; i <= 100; ++i)
    gaussian.push_back(7 + 1000 * std::exp(-0.5 * std::pow((i - 40.3) / 5.0, 2)));
  struct Case {
    const char* name;
    std::vector<double> values;
    double fwhm;  // NaN: none
    double tolerance;
  } cases[] = {
      {"triangle", {0, 1, 2, 3, 4, 3, 2, 1, 0}, 4.0, 0},
      {"triangle on a baseline", {10, 11, 12, 13, 14, 13, 12, 11, 10}, 4.0, 0},
      // Half height 4: the left crossing is the sample at 1, the right one at 4.
      {"lopsided", {0, 4, 8, 6, 4, 2, 0}, 3.0, 1e-12},
      // Only the highest peak counts: crossings at 2.5 and 3.5.
      {"two peaks", {0, 2, 0, 10, 0, 0}, 1.0, 1e-12},
      // A Gaussian's FWHM is 2 sqrt(2 ln 2) sigma; linear interpolation misses it slightly.
      {"gaussian", gaussian, 2 * std::sqrt(2 * std::log(2.0)) * 5.0, 0.03},
      {"peak at an end", {9, 5, 1, 0}, NAN, 0},
      {"flat", {3, 3, 3}, NAN, 0},
      {"one sample", {3}, NAN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double fwhm = PeakFwhm(c.values);
    if (std::isnan(c.fwhm)) {
      EXPECT_TRUE(std::isnan(fwhm)) << fwhm;
    } else {
      EXPECT_NEAR(fwhm, c.fwhm, c.tolerance);
    }
  }
}

TEST(Measures, ContrastAndNormalisedSnr) {
  RegionStats object, background;
  object.mean = 1200;
  background.mean = 1000;
  background.sd = 40;
  EXPECT_DOUBLE_EQ(Cnr(object, background), 5.0);
  EXPECT_DOUBLE_EQ(NormalisedSnr(100.0, 88.6), 100.0);
  EXPECT_DOUBLE_EQ(NormalisedSnr(100.0, 177.2), 50.0);
}

}  // namespace
