// Line profiles: bilinear samples along a line, averaged across its width, and the FWHM of the
// highest peak.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Imaging.h"

namespace {

// The bilinear level at (x, y), the point first clamped to the image (so a point outside
// takes the level of the nearest border point).
double Bilinear(const uint16_t* pixels, uint32_t width, uint32_t height, double x, double y) {
  x = std::clamp(x, 0.0, double(width - 1));
  y = std::clamp(y, 0.0, double(height - 1));
  const uint32_t x0 = uint32_t(x), y0 = uint32_t(y);
  const uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const double fx = x - x0, fy = y - y0;
  const uint16_t* top = pixels + size_t(y0) * width;
  const uint16_t* bottom = pixels + size_t(y1) * width;
  const double upper = (1 - fx) * top[x0] + fx * top[x1];
  const double lower = (1 - fx) * bottom[x0] + fx * bottom[x1];
  return (1 - fy) * upper + fy * lower;
}

}  // namespace

bool LineProfile(const RAWProcessor& store, const ProfileLine& line, uint32_t width,
                 const LevelMeaning& meaning, const PixelSize& size, Profile* out) {
  const uint16_t* pixels = store.GetPixels();
  if (pixels == nullptr || store.width == 0 || store.height == 0 || width == 0) return false;
  const double dx = line.x2 - line.x1, dy = line.y2 - line.y1;
  const double length = std::hypot(dx, dy);
  if (!std::isfinite(line.x1) || !std::isfinite(line.y1) || !std::isfinite(length) ||
      length == 0.0) {
    return false;
  }
  const size_t n = size_t(std::llround(length)) + 1;
  // A line shorter than half a pixel has a single sample, at P1.
  const double steps = n > 1 ? double(n - 1) : 1.0;
  const double normalX = -dy / length, normalY = dx / length;
  const double centre = 0.5 * (double(width) - 1);

  Profile profile;
  profile.values.resize(n);
  // A thread's share is worth its start only from this many bilinear values on.
  constexpr uint64_t kValuesPerThread = 1 << 18;
  const int threads =
      int(std::clamp<uint64_t>(uint64_t(n) * width / kValuesPerThread, 1, omp_get_max_threads()));
#pragma omp parallel for schedule(static) num_threads(threads)
  for (size_t t = 0; t < n; ++t) {
    const double x = line.x1 + double(t) * dx / steps, y = line.y1 + double(t) * dy / steps;
    double sum = 0.0;
    for (uint32_t k = 0; k < width; ++k) {
      const double across = double(k) - centre;
      sum += Bilinear(pixels, store.width, store.height, x + across * normalX,
                      y + across * normalY);
    }
    profile.values[t] = meaning.Value(sum / width);
  }
  profile.lengthPx = length;
  profile.lengthMm = size.known() ? std::hypot(dx * size.xMm, dy * size.yMm)
                                  : std::numeric_limits<double>::quiet_NaN();
  *out = std::move(profile);
  return true;
}

double PeakFwhm(const std::vector<double>& values) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (values.empty()) return kNaN;
  const size_t peak = size_t(std::max_element(values.begin(), values.end()) - values.begin());
  const double baseline = *std::min_element(values.begin(), values.end());
  if (!(values[peak] > baseline)) return kNaN;
  const double half = 0.5 * (values[peak] + baseline);

  size_t left = peak;
  while (left > 0 && values[left - 1] > half) --left;
  size_t right = peak;
  while (right + 1 < values.size() && values[right + 1] > half) ++right;
  if (left == 0 || right + 1 == values.size()) return kNaN;
  // values[left - 1] <= half < values[left], and likewise on the right.
  const double leftCrossing =
      double(left - 1) + (half - values[left - 1]) / (values[left] - values[left - 1]);
  const double rightCrossing =
      double(right) + (values[right] - half) / (values[right] - values[right + 1]);
  return rightCrossing - leftCrossing;
}
