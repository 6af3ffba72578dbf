// Region statistics: the region's levels are counted row span by row span, and every
// statistic comes from the counts. The counts are integers, so their sums are exact whatever
// the number of threads, and values follow from them through the linear level meaning.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Imaging.h"

namespace {

using u128 = unsigned __int128;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Below this many pixels per thread, starting and merging a thread's counts costs more than
// its share of the counting saves.
constexpr uint64_t kPixelsPerThread = 1 << 18;

// The columns lo..hi of one row, both inclusive; empty when lo > hi.
struct Span {
  int64_t lo, hi;
};

// The region's pixels in row j (within its rows), before clipping to the image. An ellipse's
// row is one run of columns (the shape is convex): the run is estimated from the ellipse's
// equation, then its ends are moved to where RoiHolds says they are.
Span RowSpan(const Roi& r, int64_t j) {
  const int64_t first = r.x, last = r.x + int64_t{r.width} - 1;
  if (r.shape == RoiShape::Rectangle) return {first, last};
  const double dy = (2.0 * double(j - r.y) - r.height + 1) / r.height;  // (j - cy)/(H/2)
  const double half = 0.5 * r.width * std::sqrt(std::max(0.0, 1.0 - dy * dy));
  const double cx = double(r.x) + 0.5 * (double(r.width) - 1);
  int64_t lo = std::clamp(int64_t(std::ceil(cx - half)), first, last);
  int64_t hi = std::clamp(int64_t(std::floor(cx + half)), first, last);
  while (lo <= hi && !RoiHolds(r, lo, j)) ++lo;
  while (lo > first && RoiHolds(r, lo - 1, j)) --lo;
  while (hi >= lo && !RoiHolds(r, hi, j)) --hi;
  while (hi < last && hi >= lo && RoiHolds(r, hi + 1, j)) ++hi;
  return {lo, hi};
}

// The level of 0-based rank k among the counted levels.
uint32_t LevelOfRank(const std::vector<uint32_t>& counts, uint64_t k) {
  uint64_t seen = 0;
  for (uint32_t level = 0; level < counts.size(); ++level) {
    seen += counts[level];
    if (seen > k) return level;
  }
  return uint32_t(counts.size() - 1);
}

}  // namespace

bool RoiHolds(const Roi& r, int64_t i, int64_t j) {
  if (i < r.x || j < r.y || i - r.x >= int64_t{r.width} || j - r.y >= int64_t{r.height})
    return false;
  if (r.shape == RoiShape::Rectangle) return true;
  // Inside the bounding rectangle |a| < W and |b| < H, so no product below overflows and the
  // right-hand side is positive.
  const int64_t a = 2 * (i - r.x) - r.width + 1;  // 2 (i - cx)
  const int64_t b = 2 * (j - r.y) - r.height + 1;  // 2 (j - cy)
  const u128 w2 = u128(r.width) * r.width, h2 = u128(r.height) * r.height;
  const u128 a2 = u128(a < 0 ? -a : a) * u128(a < 0 ? -a : a);
  const u128 b2 = u128(b < 0 ? -b : b) * u128(b < 0 ? -b : b);
  return a2 * h2 <= w2 * h2 - b2 * w2;
}

bool RoiStats(const RAWProcessor& store, const Roi& region, const LevelMeaning& meaning,
              const PixelSize& size, RegionStats* out) {
  const uint16_t* pixels = store.GetPixels();
  if (pixels == nullptr || store.width == 0 || store.height == 0) return false;
  const int64_t rowFirst = std::max<int64_t>(region.y, 0);
  const int64_t rowLast =
      std::min<int64_t>(region.y + int64_t{region.height}, store.height) - 1;
  const int64_t columnFirst = std::max<int64_t>(region.x, 0);
  const int64_t columnLast = std::min<int64_t>(region.x + int64_t{region.width}, store.width) - 1;
  if (rowFirst > rowLast || columnFirst > columnLast) return false;

  // Levels above maxLevel cannot occur; clamping keeps the counts in their table regardless.
  const uint16_t top = store.maxLevel;
  const uint64_t boxPixels = uint64_t(rowLast - rowFirst + 1) * uint64_t(columnLast - columnFirst + 1);
  const int threads = int(std::clamp<uint64_t>(boxPixels / kPixelsPerThread, 1,
                                               uint64_t(omp_get_max_threads())));
  const size_t bins = size_t{top} + 1;
  std::vector<uint32_t> parts(bins * size_t(threads), 0);
#pragma omp parallel num_threads(threads)
  {
    uint32_t* counts = parts.data() + bins * size_t(omp_get_thread_num());
#pragma omp for schedule(static)
    for (int64_t j = rowFirst; j <= rowLast; ++j) {
      const Span span = RowSpan(region, j);
      const int64_t lo = std::max(span.lo, columnFirst), hi = std::min(span.hi, columnLast);
      const uint16_t* row = pixels + size_t(j) * store.width;
      for (int64_t i = lo; i <= hi; ++i) ++counts[std::min(row[i], top)];
    }
  }
  std::vector<uint32_t> counts(parts.begin(), parts.begin() + std::ptrdiff_t(bins));
  for (int t = 1; t < threads; ++t) {
    const uint32_t* part = parts.data() + bins * size_t(t);
    for (size_t level = 0; level < bins; ++level) counts[level] += part[level];
  }

  // n < 2^32 and levels < 2^16: the sum fits 64 bits, the sum of squares and n times it 128.
  uint64_t n = 0, sum = 0;
  u128 squares = 0;
  uint32_t lowest = 0, highest = 0;
  for (uint32_t level = 0; level < bins; ++level) {
    const uint64_t c = counts[level];
    if (c == 0) continue;
    if (n == 0) lowest = level;
    highest = level;
    n += c;
    sum += c * level;
    squares += u128(c * level) * level;
  }
  if (n == 0) return false;  // every row of the ellipse inside the image was empty

  RegionStats s;
  s.n = n;
  using real = long double;
  s.mean = double(real(meaning.offset) + real(meaning.scale) * (real(sum) / real(n)));
  if (meaning.table != nullptr) {
    // Values of a table lie on no line: their mean and spread come from the counts.
    real values = 0, valueSquares = 0;
    for (uint32_t level = lowest; level <= highest; ++level) {
      const real v = meaning.Value(level);
      values += counts[level] * v;
      valueSquares += counts[level] * v * v;
    }
    const real mean = values / real(n);
    s.mean = double(mean);
    s.sd = n > 1 ? double(std::sqrt(std::max(real(0), (valueSquares - real(n) * mean * mean) / real(n - 1)))) : kNaN;
  } else if (n > 1) {
    // n^2 times the variance of the levels, exactly; then the scale's share.
    const u128 spread = u128(n) * squares - u128(sum) * sum;
    s.sd = double(std::abs(real(meaning.scale)) * std::sqrt(real(spread) / (real(n) * real(n - 1))));
  } else {
    s.sd = kNaN;
  }
  const double low = meaning.Value(lowest), high = meaning.Value(highest);
  s.min = std::min(low, high);
  s.max = std::max(low, high);
  s.median = 0.5 * (meaning.Value(LevelOfRank(counts, (n - 1) / 2)) +
                    meaning.Value(LevelOfRank(counts, n / 2)));
  s.areaPx = double(n);
  s.areaMm2 = size.known() ? double(n) * size.xMm * size.yMm : kNaN;
  s.snr = s.mean / s.sd;
  *out = s;
  return true;
}

double Cnr(const RegionStats& region, const RegionStats& background) {
  return std::abs(region.mean - background.mean) / background.sd;
}

double NormalisedSnr(double snr, double srbUm) { return snr * kSnrnReferenceUm / srbUm; }
