#include "WeightTable.h"

#include <algorithm>
#include <cmath>

#include "ResizeFilters.h"

namespace {

constexpr double kFixedOne = 1 << kFixedPointShift;

}  // namespace

WeightTable BuildWeightTable(const GenericFilter& filter, unsigned srcLength, unsigned dstLength,
                             std::size_t stride, unsigned first, unsigned end) {
  // A reduction stretches the kernel over 1 / scale source pixels and scales its values by
  // scale, so that the weights still sum to about 1 before the normalisation below.
  const double scale = static_cast<double>(dstLength) / static_cast<double>(srcLength);
  double support = filter.width;
  double filterScale = 1.0;
  if (scale < 1.0) {
    support = filter.width / scale;
    filterScale = scale;
  }
  const int window = 2 * static_cast<int>(std::ceil(support)) + 1;
  const double centreStep = 1.0 / scale;
  const double centreOffset = 0.5 / scale - 0.5;
  const int lastSource = static_cast<int>(srcLength) - 1;

  // First the kept pairs of every destination pixel back to back, then the padded layout.
  const unsigned length = end - first;
  std::vector<unsigned> start(length + 1);
  std::vector<int> padSource(length);
  std::vector<int> keptSource;
  std::vector<double> keptWeight;
  std::vector<double> slot(window + 1);
  unsigned taps = 1;
  for (unsigned i = 0; i < length; ++i) {
    const unsigned u = first + i;
    const double centre = u * centreStep + centreOffset;
    int left = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int right = std::min(static_cast<int>(std::ceil(centre + support)), lastSource);
    if (right - left >= window) ++left;
    const int span = right - left;
    if (span >= static_cast<int>(slot.size())) slot.resize(span + 1);
    double total = 0.0;
    for (int k = 0; k <= span; ++k) {
      slot[k] = filterScale * filter.evaluate(filterScale * (centre - (left + k)));
      total += slot[k];
    }
    // Normalised by multiplying with the reciprocal, not by dividing: the two round
    // differently and the first is the defined result. A total of exactly 1 is left alone.
    // Trailing zero weights need no trimming, as every zero is dropped below.
    if (total > 0.0 && total != 1.0) {
      const double factor = 1.0 / total;
      for (int k = 0; k <= span; ++k) slot[k] *= factor;
    }
    start[i] = static_cast<unsigned>(keptSource.size());
    padSource[i] = left;
    // Slots at or beyond the window count with weight 0.
    for (int k = 0; k <= std::min(span, window - 1); ++k) {
      if (slot[k] == 0.0) continue;
      keptSource.push_back(left + k);
      keptWeight.push_back(slot[k]);
      padSource[i] = left + k;
    }
    taps = std::max(taps, static_cast<unsigned>(keptSource.size()) - start[i]);
  }
  start[length] = static_cast<unsigned>(keptSource.size());

  WeightTable table;
  const auto lowest = std::min_element(padSource.begin(), padSource.end());
  const auto highest = std::max_element(padSource.begin(), padSource.end());
  int begin = *lowest, last = *highest;
  for (const int source : keptSource) {
    begin = std::min(begin, source);
    last = std::max(last, source);
  }
  table.sourceBegin = static_cast<unsigned>(begin);
  table.sourceEnd = static_cast<unsigned>(last) + 1;
  table.lineLength = length;
  table.taps = taps;
  table.count.resize(length);
  table.offset.resize(static_cast<std::size_t>(length) * taps);
  table.weight.assign(static_cast<std::size_t>(length) * taps, 0.0);
  for (unsigned u = 0; u < length; ++u) {
    table.count[u] = start[u + 1] - start[u];
    std::size_t* offsets = &table.offset[static_cast<std::size_t>(u) * taps];
    double* weights = &table.weight[static_cast<std::size_t>(u) * taps];
    for (unsigned t = 0; t < taps; ++t) {
      const bool kept = t < table.count[u];
      const int source = kept ? keptSource[start[u] + t] : padSource[u];
      offsets[t] = static_cast<std::size_t>(source - table.sourceBegin) * stride;
      if (kept) weights[t] = keptWeight[start[u] + t];
    }
  }

  table.fixedPoint.resize(length);
  table.multiplier.resize(table.weight.size());
  for (unsigned u = 0; u < length; ++u) {
    const std::size_t first = static_cast<std::size_t>(u) * taps;
    double magnitude = 0.0;
    bool whole = true;
    for (unsigned t = 0; t < table.count[u]; ++t) {
      const double m = table.weight[first + t] * kFixedOne;
      magnitude += std::fabs(m);
      whole = whole && m == std::floor(m);
    }
    table.fixedPoint[u] = whole && magnitude <= kFixedOne;
    if (!table.fixedPoint[u]) continue;
    for (unsigned t = 0; t < taps; ++t)
      table.multiplier[first + t] = static_cast<std::int16_t>(table.weight[first + t] * kFixedOne);
  }
  return table;
}
