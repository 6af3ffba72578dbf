#include "ResizeEngine.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "WeightTable.h"

// Every destination value is 0 + w0 × s0 + w1 × s1 + ... in exactly that order, whether it is
// computed in a vector lane or in a scalar tail: lanes run the same IEEE double operations,
// and the build forbids fused multiply-adds. Tables whose double sums are exact (see
// WeightTable::fixedPoint) are summed in 16-bit integers instead, which gives the same bytes:
// with A the integer sum, (int)(A / 128 + 0.5) is (A + 64) >> 7 whenever that is not negative,
// and both clamp to 0 otherwise.

namespace {

// Buffers are sized in 32-bit unsigned quantities, so each must stay below this.
constexpr std::uint64_t kBufferLimit = std::uint64_t(1) << 32;

unsigned char RoundToByte(double acc) {
  const int value = static_cast<int>(acc + 0.5);
  return static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// RoundToByte of 16 sums at once: the conversion truncates like the cast, and the signed then
// unsigned saturating packs clamp to 0..255 for every 32-bit value.
__m128i RoundToBytes(__m256d a, __m256d b, __m256d c, __m256d d) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m128i ab = _mm_packs_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(a, half)),
                                     _mm256_cvttpd_epi32(_mm256_add_pd(b, half)));
  const __m128i cd = _mm_packs_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(c, half)),
                                     _mm256_cvttpd_epi32(_mm256_add_pd(d, half)));
  return _mm_packus_epi16(ab, cd);
}

// The same for 16 fixed-point sums.
__m128i RoundToBytes(__m128i lo, __m128i hi) {
  const __m128i half = _mm_set1_epi16(1 << (kFixedPointShift - 1));
  return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(lo, half), kFixedPointShift),
                          _mm_srai_epi16(_mm_add_epi16(hi, half), kFixedPointShift));
}

__m256d MulAdd(__m256d acc, const double* weight, __m256d samples) {
  return _mm256_add_pd(acc, _mm256_mul_pd(_mm256_broadcast_sd(weight), samples));
}

__m128i MulAdd(__m128i acc, __m128i multiplier, __m128i samples) {
  return _mm_add_epi16(acc, _mm_mullo_epi16(multiplier, samples));
}

__m256d Widen(__m128i bytes) { return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(bytes)); }

// Stores four pixels given as 16 bytes, 4 per pixel; a depth-3 pixel's fourth byte is dropped.
template <unsigned Depth>
void StoreFourPixels(__m128i bytes, unsigned char* out) {
  if (Depth == 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    return;
  }
  const __m128i dropFourth = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i packed = _mm_shuffle_epi8(bytes, dropFourth);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  const int last = _mm_extract_epi32(packed, 2);
  std::memcpy(out + 8, &last, 4);
}

// Destination pixels from `x` to the end of the row, one value at a time.
template <unsigned Depth>
void ResampleRowTail(const unsigned char* in, const WeightTable& table, unsigned x,
                     unsigned char* out) {
  for (; x < table.lineLength; ++x) {
    const std::size_t first = static_cast<std::size_t>(x) * table.taps;
    for (unsigned c = 0; c < Depth; ++c) {
      double acc = 0.0;
      for (std::size_t i = first; i < first + table.taps; ++i)
        acc += table.weight[i] * in[table.offset[i] + c];
      out[x * Depth + c] = RoundToByte(acc);
    }
  }
}

// Four destination pixels from x on, as bytes, 4 per pixel. `line` is the source row as
// doubles; each pixel's channels are one 4-lane vector, so a depth-3 row carries one spare
// value at its end for the fourth lane of its last pixel, computed and never stored.
// Taps is table.taps when that is a small count known here, so that the loop unrolls, else 0.
template <unsigned Taps>
__m128i FourPixels(const double* line, const WeightTable& table, unsigned x) {
  const unsigned taps = Taps ? Taps : table.taps;
  const std::size_t* offset = table.offset.data();
  const double* weight = table.weight.data();
  const std::size_t first = static_cast<std::size_t>(x) * taps;
  __m256d acc0 = _mm256_setzero_pd(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
  for (std::size_t i = first; i < first + taps; ++i) {
    acc0 = MulAdd(acc0, weight + i, _mm256_loadu_pd(line + offset[i]));
    acc1 = MulAdd(acc1, weight + i + taps, _mm256_loadu_pd(line + offset[i + taps]));
    acc2 = MulAdd(acc2, weight + i + 2 * taps, _mm256_loadu_pd(line + offset[i + 2 * taps]));
    acc3 = MulAdd(acc3, weight + i + 3 * taps, _mm256_loadu_pd(line + offset[i + 3 * taps]));
  }
  return RoundToBytes(acc0, acc1, acc2, acc3);
}

// The same in fixed point: `line` is the source row as 16-bit values, and `pairs` holds per
// pair of destination pixels and tap the two multipliers, each in 4 lanes.
template <unsigned Taps>
__m128i FourPixels(const std::int16_t* line, const std::int16_t* pairs, const WeightTable& table,
                   unsigned x) {
  const unsigned taps = Taps ? Taps : table.taps;
  const std::size_t* offset = table.offset.data();
  const std::size_t first = static_cast<std::size_t>(x) * taps;
  const auto pixel = [&](std::size_t i) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + offset[i]));
  };
  const auto lanes = [&](unsigned slot) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + first * 4 + slot * 8));
  };
  __m128i acc01 = _mm_setzero_si128(), acc23 = acc01;
  for (unsigned t = 0; t < taps; ++t) {
    const std::size_t i = first + t;
    acc01 = MulAdd(acc01, lanes(t), _mm_unpacklo_epi64(pixel(i), pixel(i + taps)));
    acc23 = MulAdd(acc23, lanes(taps + t),
                   _mm_unpacklo_epi64(pixel(i + 2 * taps), pixel(i + 3 * taps)));
  }
  return RoundToBytes(acc01, acc23);
}

// Fixed point again, for a group whose taps all lie in the 16 source bytes from `base`:
// `orders` holds per tap the byte numbers that line the four pixels' tap up, 4 lanes each.
template <unsigned Taps>
__m128i FourPixels(const unsigned char* in, std::size_t base, const unsigned char* orders,
                   const std::int16_t* pairs, const WeightTable& table, unsigned x) {
  const unsigned taps = Taps ? Taps : table.taps;
  const std::int16_t* multipliers = pairs + static_cast<std::size_t>(x) * taps * 4;
  const auto lanes = [&](unsigned slot) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(multipliers + slot * 8));
  };
  const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base));
  __m128i acc01 = _mm_setzero_si128(), acc23 = acc01;
  for (unsigned t = 0; t < taps; ++t) {
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(orders + t * 16));
    const __m128i tap = _mm_shuffle_epi8(window, order);
    acc01 = MulAdd(acc01, lanes(t), _mm_cvtepu8_epi16(tap));
    acc23 = MulAdd(acc23, lanes(taps + t), _mm_unpackhi_epi8(tap, _mm_setzero_si128()));
  }
  return RoundToBytes(acc01, acc23);
}

// A destination pixel made of one source pixel at weight 1 is that pixel: 0 + 1 × s = s, and
// (int)(s + 0.5) = s. Box enlargements are made of nothing else.
bool TakesWholePixel(const WeightTable& table, unsigned u) {
  return table.count[u] == 1 && table.weight[static_cast<std::size_t>(u) * table.taps] == 1.0;
}

// A destination pixel of two taps at weight 1/2 each is their rounded average,
// (int)(a / 2 + b / 2 + 0.5) = (a + b + 1) >> 1, which the byte average instruction computes.
bool AveragesTwoTaps(const WeightTable& table, unsigned u) {
  const std::size_t first = static_cast<std::size_t>(u) * table.taps;
  const int half = 1 << (kFixedPointShift - 1);
  return table.count[u] == 2 && table.fixedPoint[u] && table.multiplier[first] == half &&
         table.multiplier[first + 1] == half;
}

// In a table of two taps per pixel: a pixel that is the average of its two taps, a whole
// pixel being the average of itself with its padding tap at the same source pixel.
bool AveragesItsTaps(const WeightTable& table, unsigned u) {
  return table.taps == 2 &&
         (AveragesTwoTaps(table, u) ||
          (TakesWholePixel(table, u) && table.offset[u * 2] == table.offset[u * 2 + 1]));
}

// Four destination pixels that each average two taps (see AveragesItsTaps), from the 16
// source bytes at `base` in the byte orders of the two taps.
__m128i FourAverages(const unsigned char* in, std::size_t base, const unsigned char* orders) {
  const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base));
  const auto tap = [&](unsigned t) {
    return _mm_shuffle_epi8(window,
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(orders + t * 16)));
  };
  return _mm_avg_epu8(tap(0), tap(1));
}

// One destination row of the vertical pass from `count` source rows, 16 neighbouring values
// at a time.
void ResampleColumns(const unsigned char* const* rows, const WeightTable& table, unsigned y,
                     std::size_t rowBytes, unsigned char* out) {
  const unsigned count = table.count[y];
  const std::size_t first = static_cast<std::size_t>(y) * table.taps;
  const double* weight = &table.weight[first];
  std::size_t i = 0;
  const auto load = [&](unsigned t) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + i));
  };
  if (AveragesTwoTaps(table, y)) {
    for (; i + 16 <= rowBytes; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu8(load(0), load(1)));
  }
  if (table.fixedPoint[y]) {
    const std::int16_t* multiplier = &table.multiplier[first];
    for (; i + 16 <= rowBytes; i += 16) {
      __m128i lo = _mm_setzero_si128(), hi = lo;
      for (unsigned t = 0; t < count; ++t) {
        const __m128i bytes = load(t);
        const __m128i m = _mm_set1_epi16(multiplier[t]);
        lo = MulAdd(lo, m, _mm_cvtepu8_epi16(bytes));
        hi = MulAdd(hi, m, _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), RoundToBytes(lo, hi));
    }
  }
  for (; i + 16 <= rowBytes; i += 16) {
    __m256d acc0 = _mm256_setzero_pd(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (unsigned t = 0; t < count; ++t) {
      const __m128i bytes = load(t);
      acc0 = MulAdd(acc0, weight + t, Widen(bytes));
      acc1 = MulAdd(acc1, weight + t, Widen(_mm_srli_si128(bytes, 4)));
      acc2 = MulAdd(acc2, weight + t, Widen(_mm_srli_si128(bytes, 8)));
      acc3 = MulAdd(acc3, weight + t, Widen(_mm_srli_si128(bytes, 12)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), RoundToBytes(acc0, acc1, acc2, acc3));
  }
  for (; i < rowBytes; ++i) {
    double acc = 0.0;
    for (unsigned t = 0; t < count; ++t) acc += weight[t] * rows[t][i];
    out[i] = RoundToByte(acc);
  }
}

// The horizontal pass, one row at a time.
class RowResampler {
public:
  RowResampler(const GenericFilter& filter, unsigned srcW, unsigned dstW, unsigned depth)
      : table(BuildWeightTable(filter, srcW, dstW, depth)), depth(depth), gather(table.taps == 1) {
    for (unsigned x = 0; x < dstW && gather; ++x) gather = TakesWholePixel(table, x);
    const std::size_t rowBytes = static_cast<std::size_t>(srcW) * depth;
    if (gather) {
      wordCopies = depth == 4 ? dstW : 0;
      while (depth == 3 && wordCopies + 1 < dstW && table.offset[wordCopies] + 4 <= rowBytes)
        ++wordCopies;
      // The leading groups of four whose source pixels lie in one 16-byte window.
      for (unsigned x = 0; x + 4 <= dstW && shuffle(x, rowBytes); x += 4) continue;
      return;
    }

    bool used[4] = {};
    for (unsigned x = 0; x + 4 <= dstW; x += 4) {
      const auto& fixed = table.fixedPoint;
      Sum sum = Sum::kDouble;
      if (fixed[x] && fixed[x + 1] && fixed[x + 2] && fixed[x + 3])
        sum = shuffle(x, rowBytes) ? Sum::kShuffled : Sum::kFixed;
      if (sum == Sum::kShuffled && AveragesItsTaps(table, x) && AveragesItsTaps(table, x + 1) &&
          AveragesItsTaps(table, x + 2) && AveragesItsTaps(table, x + 3))
        sum = Sum::kAveraged;
      if (runs.empty() || runs.back().sum != sum) runs.push_back({x, x, sum});
      runs.back().end = x + 4;
      used[static_cast<int>(sum)] = true;
    }
    // One spare value for the fourth lane of the last depth-3 pixel.
    if (used[static_cast<int>(Sum::kDouble)]) line.resize(rowBytes + 1);
    if (used[static_cast<int>(Sum::kFixed)]) shortLine.resize(rowBytes + 1);
    if (!used[static_cast<int>(Sum::kFixed)] && !used[static_cast<int>(Sum::kShuffled)]) return;
    // (Averaged groups need no multipliers.)
    // Pair p, tap t: lanes 0-3 the multiplier of pixel 2p, lanes 4-7 that of pixel 2p + 1.
    pairs.resize((static_cast<std::size_t>(dstW) + 1) / 2 * table.taps * 8);
    for (unsigned x = 0; x < dstW; ++x)
      for (unsigned t = 0; t < table.taps; ++t) {
        const std::size_t tap = static_cast<std::size_t>(x) * table.taps + t;
        std::int16_t* lanes = &pairs[(static_cast<std::size_t>(x / 2) * table.taps + t) * 8];
        std::fill_n(lanes + (x % 2) * 4, 4, table.multiplier[tap]);
      }
  }

  void resample(const unsigned char* in, unsigned char* out) {
    if (depth == 3)
      resample<3>(in, out);
    else
      resample<4>(in, out);
  }

private:
  template <unsigned Depth>
  void resample(const unsigned char* in, unsigned char* out) {
    if (gather) {
      Gather<Depth>(in, out);
      return;
    }
    for (std::size_t i = 0; i + 1 < line.size(); ++i) line[i] = in[i];
    for (std::size_t i = 0; i + 1 < shortLine.size(); ++i) shortLine[i] = in[i];
    switch (table.taps) {
      case 1: return resampleRuns<Depth, 1>(in, out);
      case 2: return resampleRuns<Depth, 2>(in, out);
      case 3: return resampleRuns<Depth, 3>(in, out);
      case 4: return resampleRuns<Depth, 4>(in, out);
      default: return resampleRuns<Depth, 0>(in, out);
    }
  }

  template <unsigned Depth, unsigned Taps>
  void resampleRuns(const unsigned char* in, unsigned char* out) const {
    const std::size_t orderBytes = static_cast<std::size_t>(table.taps) * 16;
    for (const Run& run : runs) {
      unsigned char* at = out + run.first * Depth;
      for (unsigned x = run.first; x < run.end; x += 4, at += 4 * Depth) {
        if (run.sum == Sum::kAveraged) {
          StoreFourPixels<Depth>(FourAverages(in, base[x / 4], &orders[x / 4 * orderBytes]), at);
        } else if (run.sum == Sum::kShuffled) {
          const unsigned char* order = &orders[x / 4 * orderBytes];
          StoreFourPixels<Depth>(FourPixels<Taps>(in, base[x / 4], order, pairs.data(), table, x),
                                 at);
        } else if (run.sum == Sum::kFixed) {
          StoreFourPixels<Depth>(FourPixels<Taps>(shortLine.data(), pairs.data(), table, x), at);
        } else {
          StoreFourPixels<Depth>(FourPixels<Taps>(line.data(), table, x), at);
        }
      }
    }
    ResampleRowTail<Depth>(in, table, table.lineLength / 4 * 4, out);
  }

  // Shuffles the leading groups of four that allow it, then copies each destination pixel's
  // source pixel as one 4-byte word, the word of a depth-3 pixel spilling onto the next
  // destination pixel, which is written after it. The last destination pixel and those taken
  // from the last source pixel are copied byte-exact, so nothing is read or written beyond
  // either row.
  template <unsigned Depth>
  void Gather(const unsigned char* in, unsigned char* out) const {
    unsigned x = 0;
    for (std::size_t group = 0; group < base.size(); ++group, x += 4) {
      const auto* source = reinterpret_cast<const __m128i*>(in + base[group]);
      const auto* order = reinterpret_cast<const __m128i*>(&orders[group * 16]);
      StoreFourPixels<Depth>(_mm_shuffle_epi8(_mm_loadu_si128(source), _mm_loadu_si128(order)),
                             out + x * Depth);
    }
    for (; x < wordCopies; ++x) std::memcpy(out + x * Depth, in + table.offset[x], 4);
    for (; x < table.lineLength; ++x) std::memcpy(out + x * Depth, in + table.offset[x], Depth);
  }

  // Whether the group of four from x may be summed from one 16-byte window of the source row;
  // if so, notes the window's start and the byte orders of its taps.
  bool shuffle(unsigned x, std::size_t rowBytes) {
    const unsigned taps = table.taps;
    const std::size_t* offset = &table.offset[static_cast<std::size_t>(x) * taps];
    const std::size_t start = *std::min_element(offset, offset + 4 * taps);
    const std::size_t last = *std::max_element(offset, offset + 4 * taps);
    if (start + 16 > rowBytes || last - start + depth > 16) return false;
    base.resize(x / 4 + 1);
    base[x / 4] = start;
    orders.resize((x / 4 + 1) * taps * 16);
    for (unsigned t = 0; t < taps; ++t)
      for (unsigned j = 0; j < 4; ++j)
        for (unsigned c = 0; c < 4; ++c)
          orders[(x / 4 * taps + t) * 16 + j * 4 + c] =
              c < depth ? static_cast<unsigned char>(offset[j * taps + t] - start + c) : 0x80;
    return true;
  }

  // How a run's groups of four are summed.
  enum class Sum : unsigned char {
    kDouble,    // in doubles, from `line`
    kFixed,     // in 16-bit integers, from `shortLine`
    kShuffled,  // in 16-bit integers, from one 16-byte window of the source row per group
    kAveraged,  // as byte averages of two taps, from the same window
  };

  // Destination pixels first..end - 1, whole groups of four summed the same way.
  struct Run {
    unsigned first;
    unsigned end;
    Sum sum;
  };

  const WeightTable table;
  const unsigned depth;
  bool gather;                           // every destination pixel is a whole source pixel
  unsigned wordCopies = 0;               // leading destination pixels Gather may copy as words
  std::vector<Run> runs;                 // the groups of four, in order
  std::vector<double> line;              // the source row as doubles, where needed
  std::vector<std::int16_t> shortLine;   // the source row as 16-bit values, where needed
  std::vector<std::int16_t> pairs;       // fixed-point multipliers per pair of pixels and tap
  std::vector<std::size_t> base;         // per group of four: start of its shuffled window
  std::vector<unsigned char> orders;     // per group of four and tap: 16 window byte numbers
                                         // (Gather: the leading groups that allow it)
};

// The vertical pass, one destination row at a time, over source rows found by index.
class ColumnResampler {
public:
  ColumnResampler(const GenericFilter& filter, unsigned srcH, unsigned dstH, std::size_t rowBytes)
      : table(BuildWeightTable(filter, srcH, dstH, 1)), rows(table.taps), rowBytes(rowBytes) {}

  // Last source row destination row y reads (or -1 for none).
  long lastRow(unsigned y) const {
    const unsigned count = table.count[y];
    return count ? static_cast<long>(table.offset[std::size_t(y) * table.taps + count - 1]) : -1;
  }

  // Source rows to keep at hand when the rows are made in order and destination row y
  // needs every row up to lastRow(y): the widest such stretch over all destination rows.
  unsigned rowsInFlight() const {
    long made = -1;
    unsigned most = 1;
    for (unsigned y = 0; y < table.lineLength; ++y) {
      made = std::max(made, lastRow(y));
      if (table.count[y] == 0) continue;
      const long first = static_cast<long>(table.offset[std::size_t(y) * table.taps]);
      most = std::max(most, static_cast<unsigned>(made - first + 1));
    }
    return most;
  }

  // rowAt(index) returns the start of source row `index`.
  template <class RowAt>
  void resample(unsigned y, RowAt rowAt, unsigned char* out) {
    const std::size_t first = static_cast<std::size_t>(y) * table.taps;
    if (TakesWholePixel(table, y)) {
      std::memcpy(out, rowAt(table.offset[first]), rowBytes);
      return;
    }
    for (unsigned t = 0; t < table.count[y]; ++t) rows[t] = rowAt(table.offset[first + t]);
    ResampleColumns(rows.data(), table, y, rowBytes, out);
  }

private:
  const WeightTable table;
  std::vector<const unsigned char*> rows;
  const std::size_t rowBytes;
};

bool ProcessedDepth(unsigned depth) { return depth == 3 || depth == 4; }

}  // namespace

void ResizeEngine::horizontalPass(const unsigned char* src, unsigned height, unsigned srcW,
                                  unsigned depth, unsigned char* dst, unsigned dstW) const {
  if (!ProcessedDepth(depth) || height == 0 || srcW == 0 || dstW == 0) return;
  RowResampler rows(*filter, srcW, dstW, depth);
  const std::size_t srcRow = static_cast<std::size_t>(srcW) * depth;
  const std::size_t dstRow = static_cast<std::size_t>(dstW) * depth;
  for (unsigned y = 0; y < height; ++y) rows.resample(src + y * srcRow, dst + y * dstRow);
}

void ResizeEngine::verticalPass(const unsigned char* src, unsigned width, unsigned srcH,
                                unsigned depth, unsigned char* dst, unsigned dstH) const {
  if (!ProcessedDepth(depth) || width == 0 || srcH == 0 || dstH == 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * depth;
  ColumnResampler columns(*filter, srcH, dstH, rowBytes);
  const auto rowAt = [&](std::size_t index) { return src + index * rowBytes; };
  for (unsigned y = 0; y < dstH; ++y) columns.resample(y, rowAt, dst + y * rowBytes);
}

// Both passes, streamed one destination row at a time: the intermediate image is never held
// whole. Its rows come out byte for byte as the two separate passes would make them.
void ResizeEngine::bothPasses(const unsigned char* src, unsigned srcW, unsigned srcH,
                              unsigned depth, unsigned char* dst, unsigned dstW,
                              unsigned dstH) const {
  const std::size_t srcRow = static_cast<std::size_t>(srcW) * depth;
  const std::size_t dstRow = static_cast<std::size_t>(dstW) * depth;
  RowResampler rows(*filter, srcW, dstW, depth);
  if (dstW > srcW) {
    // Columns first, at the source width; each intermediate row is then widened.
    ColumnResampler columns(*filter, srcH, dstH, srcRow);
    std::vector<unsigned char> between(srcRow);
    const auto rowAt = [&](std::size_t index) { return src + index * srcRow; };
    for (unsigned y = 0; y < dstH; ++y) {
      columns.resample(y, rowAt, between.data());
      rows.resample(between.data(), dst + y * dstRow);
    }
    return;
  }
  // Rows first, at the destination width, kept in a ring of the rows still to be read.
  ColumnResampler columns(*filter, srcH, dstH, dstRow);
  const unsigned ringRows = columns.rowsInFlight();
  std::vector<unsigned char> ring(ringRows * dstRow);
  const auto rowAt = [&](std::size_t index) { return ring.data() + (index % ringRows) * dstRow; };
  long made = -1;
  for (unsigned y = 0; y < dstH; ++y) {
    for (; made < columns.lastRow(y); ++made)
      rows.resample(src + (made + 1) * srcRow, rowAt(made + 1));
    columns.resample(y, rowAt, dst + y * dstRow);
  }
}

bool ResizeEngine::rescale(const unsigned char* src, unsigned srcW, unsigned srcH,
                          unsigned depth, unsigned char* dst, unsigned dstW,
                          unsigned dstH) const {
  if (!src || srcW == 0 || srcH == 0 || dstW == 0 || dstH == 0) return false;
  // A copy needs no pass, so it is made for any depth.
  if (dstW == srcW && dstH == srcH) {
    std::memcpy(dst, src, std::size_t(srcW) * srcH * depth);
    return true;
  }
  if (!ProcessedDepth(depth)) return false;

  // The intermediate image has the smaller of the two widths; it is refused like a buffer of
  // 4 GiB, though it is streamed rather than held.
  const bool widening = dstW > srcW;
  const bool twoPasses = dstH != srcH && dstW != srcW;
  const std::uint64_t betweenBytes = std::uint64_t(widening ? srcW : dstW) *
                                         std::uint64_t(depth) *
                                         std::uint64_t(widening ? dstH : srcH) + 1;
  if (twoPasses && betweenBytes >= kBufferLimit) return false;

  if (twoPasses)
    bothPasses(src, srcW, srcH, depth, dst, dstW, dstH);
  else if (dstH == srcH)
    horizontalPass(src, srcH, srcW, depth, dst, dstW);
  else
    verticalPass(src, srcW, srcH, depth, dst, dstH);
  return true;
}

bool RescaleBytes(const unsigned char* src, unsigned srcW, unsigned srcH, unsigned depth,
                  unsigned char* dst, unsigned dstW, unsigned dstH, int method) {
  const std::unique_ptr<GenericFilter> filter(CreateResizeFilter(method));
  return filter && ResizeEngine(filter.get()).rescale(src, srcW, srcH, depth, dst, dstW, dstH);
}
