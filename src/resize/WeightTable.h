#pragma once
// Per-pass table of the source pixels and weights behind every destination pixel, built once
// per pass and laid out for the passes' inner loops.

#include <cstddef>
#include <vector>

class GenericFilter;

struct WeightTable {
  unsigned lineLength = 0;           // destination pixels
  unsigned taps = 0;                 // (offset, weight) pairs per destination pixel
  std::vector<unsigned> count;       // per destination pixel: leading pairs with a nonzero weight
  std::vector<std::size_t> offset;   // lineLength × taps: source pixel index × stride
  std::vector<double> weight;        // lineLength × taps, in increasing source order
};

// The table for resampling a line of srcLength pixels to dstLength pixels (both > 0).
// Only the contributions with a nonzero weight are kept, in increasing source order; each
// destination pixel's pairs are padded to `taps` with weight 0 at its last source pixel.
// Adding 0 × sample leaves a double sum exactly as it was, so a sum over the kept pairs (or
// over all `taps`) equals the sum over the full source range, byte for byte.
WeightTable BuildWeightTable(const GenericFilter& filter, unsigned srcLength, unsigned dstLength,
                             std::size_t stride);
