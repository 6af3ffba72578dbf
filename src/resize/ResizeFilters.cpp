/*
 * Evaluates the five resampling kernels and creates them by number. Each kernel is symmetric about
 * 0 and gives 0 outside its support. BuildWeightTable evaluates a kernel once per source pixel and
 * normalises the results, so the values need not sum to exactly 1.
 */
#include "ResizeFilters.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;

double Sinc(double t) {
  // Without this case 0 / 0 would put a NaN into the weights.
  if (t == 0.0) return 1.0;
  const double pt = kPi * t;
  return std::sin(pt) / pt;
}

template <class Filter>
GenericFilter* Make() {
  return new Filter;
}

// Indexed by the ResizeKernel number.
GenericFilter* (*const kFilterFactories[])() = {
    Make<BoxFilter>, Make<BilinearFilter>, Make<BicubicFilter>, Make<Lanczos3Filter>,
    Make<BSplineFilter>,
};

}  // namespace

double BoxFilter::evaluate(double x) const { return std::fabs(x) <= width ? 1.0 : 0.0; }

double BilinearFilter::evaluate(double x) const {
  const double a = std::fabs(x);
  return a < width ? width - a : 0.0;
}

BicubicFilter::BicubicFilter() : GenericFilter(2.0) {
  const double b = 1.0 / 3.0;
  const double c = 1.0 / 3.0;
  // With b = c = 1/3 both polynomials give 1/18 at abs(x) = 1; changing one coefficient alone can
  // open a step there.
  p0 = (6.0 - 2.0 * b) / 6.0;
  p2 = (-18.0 + 12.0 * b + 6.0 * c) / 6.0;
  p3 = (12.0 - 9.0 * b - 6.0 * c) / 6.0;
  q0 = (8.0 * b + 24.0 * c) / 6.0;
  q1 = (-12.0 * b - 48.0 * c) / 6.0;
  q2 = (6.0 * b + 30.0 * c) / 6.0;
  q3 = (-b - 6.0 * c) / 6.0;
}

double BicubicFilter::evaluate(double x) const {
  const double a = std::fabs(x);
  if (a < 1.0) return p0 + x * x * (p2 + p3 * a);
  if (a < 2.0) return q0 + a * (q1 + a * (q2 + q3 * a));
  return 0.0;
}

double Lanczos3Filter::evaluate(double x) const {
  return std::fabs(x) < width ? Sinc(x) * Sinc(x / width) : 0.0;
}

double BSplineFilter::evaluate(double x) const {
  const double a = std::fabs(x);
  if (a < 1.0) return (x * x * (3.0 * a - 6.0) + 4.0) / 6.0;
  if (a < 2.0) {
    const double t = 2.0 - a;
    return t * t * t / 6.0;
  }
  return 0.0;
}

GenericFilter* CreateResizeFilter(int method) {
  // A negative number wraps to a large unsigned one, so -1 fails the same bound check as 5.
  const unsigned index = static_cast<unsigned>(method);
  if (index >= sizeof kFilterFactories / sizeof kFilterFactories[0]) return nullptr;
  return kFilterFactories[index]();
}
