// The 16-bit resampler behind RAWProcessor::Rescale: reconstruction kernels, the per-pass
// weight tables and the separable two-pass engine.
#pragma once

#include "RAWProcessor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A reconstruction kernel: a weight function and its support half-width, side by side.
class RAWGenericFilter {
public:
  explicit RAWGenericFilter(double radius) : radius(radius) {}
  virtual ~RAWGenericFilter() = default;
  virtual double Evaluate(double x) const = 0;

  double radius;  // the kernel is 0 beyond it
};

class RAWBoxFilter : public RAWGenericFilter {
public:
  RAWBoxFilter() : RAWGenericFilter(0.5) {}
  double Evaluate(double x) const override;
};

class RAWBilinearFilter : public RAWGenericFilter {
public:
  RAWBilinearFilter() : RAWGenericFilter(1.0) {}
  double Evaluate(double x) const override;
};

// The Mitchell-Netravali cubic with B = C = 1/3.
class RAWBicubicFilter : public RAWGenericFilter {
public:
  RAWBicubicFilter();
  double Evaluate(double x) const override;

  // Coefficients of the inner piece (|x| < 1) and of the outer piece (1 <= |x| < 2).
  double p0, p2, p3, q0, q1, q2, q3;
};

class RAWBSplineFilter : public RAWGenericFilter {
public:
  RAWBSplineFilter() : RAWGenericFilter(2.0) {}
  double Evaluate(double x) const override;
};

class RAWLanczos3Filter : public RAWGenericFilter {
public:
  RAWLanczos3Filter() : RAWGenericFilter(3.0) {}
  double Evaluate(double x) const override;
};

// A new kernel for a type code (RawKernel); any other code gives the box. Owned by the caller.
RAWGenericFilter* CreateRAWFilter(unsigned type);

// The weights of one pass from srcSize samples to dstSize positions (both at least 1).
struct ResampleWeights {
  ResampleWeights(const RAWGenericFilter& filter, uint32_t dstSize, uint32_t srcSize);

  int windowSize;               // the most source samples one position may use
  std::vector<int> left;        // per position: first source index used
  std::vector<int> right;       // per position: last source index used (inclusive)
  std::vector<double> weights;  // per position windowSize weights; weight k is for left + k

  const double* WeightsOf(uint32_t u) const { return weights.data() + size_t(u) * windowSize; }
};

class RAWResizeEngine {
public:
  explicit RAWResizeEngine(const RAWGenericFilter* filter) : filter(filter) {}
  virtual ~RAWResizeEngine() = default;

  // Resamples srcW x srcH samples (row-major, pitch srcW) to dstW x dstH into out (replaced).
  // Returns the size of the result in bytes, or 0 (out untouched) when the kernel or src is
  // null, a size is 0, or the result would be 4 GiB or more.
  uint32_t Scale(const uint16_t* src, uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH,
                 SampleBuffer& out);

private:
  const RAWGenericFilter* filter;  // not owned
};
