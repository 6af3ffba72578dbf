#pragma once
// Per-pass table of the source pixels and weights behind a run of destination pixels, built
// once per pass and laid out for the passes' inner loops.

#include <cstddef>
#include <cstdint>
#include <vector>

class GenericFilter;

// Weight 1 is 1 << kFixedPointShift in the fixed-point form: 255 × 128 + 64 fits a 16-bit sum.
constexpr int kFixedPointShift = 7;

struct WeightTable {
  unsigned lineLength = 0;           // destination pixels in the table
  unsigned taps = 0;                 // (offset, weight) pairs per destination pixel
  // The source pixels the table reads: sourceBegin .. sourceEnd - 1 of the whole line.
  // Offsets count from sourceBegin.
  unsigned sourceBegin = 0;
  unsigned sourceEnd = 0;
  std::vector<unsigned> count;       // per destination pixel: leading pairs with a nonzero weight
  std::vector<std::size_t> offset;   // lineLength × taps: (source pixel - sourceBegin) × stride
  std::vector<double> weight;        // lineLength × taps, in increasing source order
  // Per destination pixel: nonzero when each of its weights is a multiple of 1/128 and their
  // magnitudes sum to at most 1. Every partial sum of weight × sample is then a multiple of
  // 1/128 below 256 in magnitude: the double sums are exact and equal the 16-bit integer sums
  // of multiplier × sample, divided by 128.
  std::vector<unsigned char> fixedPoint;
  std::vector<std::int16_t> multiplier;  // lineLength × taps: weight × 128 where fixedPoint
};

// The table for destination pixels first .. end - 1 of a line of srcLength pixels resampled to
// dstLength pixels (0 < srcLength, first < end <= dstLength). Every entry is the one the
// whole line's table has for that pixel. Only the contributions with a nonzero weight are
// kept, in increasing source order; each destination pixel's pairs are padded to `taps` with
// weight 0 at its last source pixel. Adding 0 × sample leaves a double sum exactly as it was,
// so a sum over the kept pairs (or over all `taps`) equals the sum over the full source range,
// byte for byte.
WeightTable BuildWeightTable(const GenericFilter& filter, unsigned srcLength, unsigned dstLength,
                             std::size_t stride, unsigned first, unsigned end);
