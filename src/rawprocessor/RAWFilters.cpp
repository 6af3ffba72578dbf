// The reconstruction kernels of the 16-bit resampler and the table that picks them.
#include "RAWResizeEngine.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSixth = 0.16666666666666666;

// sin(pi t) / (pi t) for t != 0.
double Sinc(double t) {
  const double pt = kPi * t;
  return std::sin(pt) / pt;
}

}  // namespace

// Both edges count: a position exactly at the radius still has weight 1.
double RAWBoxFilter::Evaluate(double x) const { return std::fabs(x) <= radius ? 1.0 : 0.0; }

// A triangle whose peak equals radius, so the peak is 1 only for a radius of 1.
double RAWBilinearFilter::Evaluate(double x) const {
  const double a = std::fabs(x);
  return a < radius ? radius - a : 0.0;
}

// Expands the two cubic pieces once, p for distances below 1 and q for 1 to 2. With these values p
// is 7/6, -2, 8/9 and q is -7/18, 2, -10/3, 16/9, highest power first; both pieces give 1/18 at
// distance 1.
RAWBicubicFilter::RAWBicubicFilter() : RAWGenericFilter(2.0) {
  const double b = 1.0 / 3.0;
  const double c = 1.0 / 3.0;
  p0 = (6.0 - 2.0 * b) / 6.0;
  p2 = (-18.0 + 12.0 * b + 6.0 * c) / 6.0;
  p3 = (12.0 - 9.0 * b - 6.0 * c) / 6.0;
  q0 = (8.0 * b + 24.0 * c) / 6.0;
  q1 = (-12.0 * b - 48.0 * c) / 6.0;
  q2 = (6.0 * b + 30.0 * c) / 6.0;
  q3 = (-b - 6.0 * c) / 6.0;
}

double RAWBicubicFilter::Evaluate(double x) const {
  const double a = std::fabs(x);
  if (a < 1.0) return (p3 * a + p2) * (x * x) + p0;
  if (a < 2.0) return ((q3 * a + q2) * a + q1) * a + q0;
  return 0.0;
}

// The weights at distances 0 and 1 are 2/3 and 1/6, so a sample is blended with its neighbours
// even when positions coincide.
double RAWBSplineFilter::Evaluate(double x) const {
  const double a = std::fabs(x);
  if (a < 1.0) return ((3.0 * a - 6.0) * (x * x) + 4.0) * kSixth;
  if (a < 2.0) {
    const double t = 2.0 - a;
    return t * t * kSixth * t;
  }
  return 0.0;
}

double RAWLanczos3Filter::Evaluate(double x) const {
  const double a = std::fabs(x);
  if (a >= radius) return 0.0;
  // Sinc would divide zero by zero here.
  if (x == 0.0) return 1.0;
  const double t = a / radius;
  // A tiny nonzero distance can underflow to 0 when divided by the radius; the second factor is
  // then its limit, 1.
  return t == 0.0 ? Sinc(a) : Sinc(a) * Sinc(t);
}

// Returns a new object that the caller owns; a code beyond the table gives the box kernel.
RAWGenericFilter* CreateRAWFilter(unsigned type) {
  using Maker = RAWGenericFilter* (*)();
  // Indexed by RawKernel.
  static const Maker kMakers[] = {
      [] { return static_cast<RAWGenericFilter*>(new RAWBoxFilter); },       // kRawBox
      [] { return static_cast<RAWGenericFilter*>(new RAWBilinearFilter); },  // kRawBilinear
      [] { return static_cast<RAWGenericFilter*>(new RAWBicubicFilter); },   // kRawBicubic
      [] { return static_cast<RAWGenericFilter*>(new RAWBSplineFilter); },   // kRawBSpline
      [] { return static_cast<RAWGenericFilter*>(new RAWLanczos3Filter); },  // kRawLanczos3
  };
  static_assert(sizeof kMakers / sizeof kMakers[0] == kRawLanczos3 + 1, "one maker per kernel");
  return kMakers[type < sizeof kMakers / sizeof kMakers[0] ? type : 0]();
}
