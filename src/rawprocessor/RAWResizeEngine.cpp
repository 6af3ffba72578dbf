// Weight tables and the two separable passes of the 16-bit resampler, and Rescale on top.
#include "RAWResizeEngine.h"

#include "ParallelBlocks.h"
#include "RAWProcessor.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>

ResampleWeights::ResampleWeights(const RAWGenericFilter& filter, uint32_t dstSize, uint32_t srcSize) {
  const double scale = double(dstSize) / double(srcSize);
  // When shrinking, the kernel is stretched over 1/scale source samples so that every source
  // sample contributes; its height shrinks alike to keep the weights' sum near 1.
  const bool shrinking = scale < 1.0;
  const double reach = shrinking ? filter.radius / scale : filter.radius;
  const double fscale = shrinking ? scale : 1.0;
  windowSize = 2 * int(std::ceil(reach)) + 1;
  left.resize(dstSize);
  right.resize(dstSize);
  weights.assign(size_t(dstSize) * windowSize, 0.0);
  // Centres of destination samples in source coordinates, both grids' sample centres at +0.5.
  const double offset = 0.5 / scale - 0.5;
  const double step = 1.0 / scale;
  const int last = int(srcSize) - 1;
  for (uint32_t u = 0; u < dstSize; ++u) {
    const double centre = u * step + offset;
    int first = std::max(0, int(std::floor(centre - reach)));
    int end = std::min(last, int(std::ceil(centre + reach)));
    if (end - first >= windowSize) ++first;
    double* w = weights.data() + size_t(u) * windowSize;
    double sum = 0.0;
    for (int m = first; m <= end; ++m) {
      const double weight = fscale * filter.Evaluate(fscale * (centre - m));
      w[m - first] = weight;
      sum += weight;
    }
    // Normalising makes a constant image stay constant; only then can the weights at the
    // right end have become exact zeros that the passes need not visit.
    if (sum > 0.0 && sum != 1.0) {
      const double inverse = 1.0 / sum;
      for (int k = 0; k <= end - first; ++k) w[k] *= inverse;
      while (end > first && w[end - first] == 0.0) --end;
    }
    left[u] = first;
    right[u] = end;
  }
}

namespace {

// Rounds half up, then clamps to the sample range.
inline uint16_t ToSample(double sum) {
  const double v = std::trunc(sum + 0.5);
  if (v < 0.0) return 0;
  if (v > 65535.0) return 65535;
  return static_cast<uint16_t>(v);
}

// ToSample on four lanes, as 32-bit integers: truncate sum + 0.5, then clamp to 0..65535.
inline __m128i ToSamples(__m256d sums) {
  const __m256d rounded = _mm256_round_pd(_mm256_add_pd(sums, _mm256_set1_pd(0.5)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(rounded, _mm256_setzero_pd()), _mm256_set1_pd(65535.0)));
}

// Four 16-bit samples as doubles.
inline __m256d LoadFour(const uint16_t* at) {
  return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
}

// Resamples one row.
void ResampleRow(const uint16_t* in, uint16_t* out, uint32_t dstW, const ResampleWeights& table) {
  for (uint32_t u = 0; u < dstW; ++u) {
    const uint16_t* from = in + table.left[u];
    const double* w = table.WeightsOf(u);
    const int n = table.right[u] - table.left[u];
    double sum = 0.0;
    for (int k = 0; k <= n; ++k) sum += from[k] * w[k];
    out[u] = ToSample(sum);
  }
}

// Resamples four consecutive rows at once, one vector lane per row: every lane adds its
// terms in the same order with the same double operations as ResampleRow, so the samples
// are identical, while the four rows share the weight loads and fill the vector unit. The
// rows are first interleaved into lanes (srcW x 4 doubles), so that each term is one load.
void ResampleFourRows(const uint16_t* in, uint32_t srcW, uint16_t* out, uint32_t dstW, const ResampleWeights& table,
                      double* lanes) {
  const size_t pitch = srcW;
  for (uint32_t x = 0; x < srcW; ++x)
    _mm256_storeu_pd(lanes + 4 * size_t(x),
                     _mm256_cvtepi32_pd(_mm_setr_epi32(in[x], in[pitch + x], in[2 * pitch + x], in[3 * pitch + x])));
  for (uint32_t u = 0; u < dstW; ++u) {
    const double* from = lanes + 4 * size_t(table.left[u]);
    const double* w = table.WeightsOf(u);
    const int n = table.right[u] - table.left[u];
    __m256d sum = _mm256_setzero_pd();
    for (int k = 0; k <= n; ++k)
      sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_loadu_pd(from + 4 * k), _mm256_broadcast_sd(w + k)));
    const __m128i samples = ToSamples(sum);
    out[u] = uint16_t(_mm_extract_epi32(samples, 0));
    out[dstW + u] = uint16_t(_mm_extract_epi32(samples, 1));
    out[2 * size_t(dstW) + u] = uint16_t(_mm_extract_epi32(samples, 2));
    out[3 * size_t(dstW) + u] = uint16_t(_mm_extract_epi32(samples, 3));
  }
}

// rows rows of srcW samples to rows rows of dstW samples; the threads own whole rows.
void HorizontalPass(const uint16_t* src, uint32_t srcW, uint32_t rows, uint16_t* dst, uint32_t dstW,
                    const ResampleWeights& table) {
  ParallelBlocks(rows, [&](uint32_t, uint32_t, Block block) {
    uint32_t r = block.begin;
    if (r + 4 <= block.end) {
      std::unique_ptr<double[]> lanes(new double[size_t(srcW) * 4]);
      for (; r + 4 <= block.end; r += 4)
        ResampleFourRows(src + size_t(r) * srcW, srcW, dst + size_t(r) * dstW, dstW, table, lanes.get());
    }
    for (; r < block.end; ++r) ResampleRow(src + size_t(r) * srcW, dst + size_t(r) * dstW, dstW, table);
  });
}

// columns columns of srcH samples to dstH rows, both buffers with pitch columns; the threads
// own whole columns. Sixteen neighbouring columns are summed side by side in vector lanes, so
// every source row is read contiguously while each sum still adds its terms from the first
// weight on, exactly as a column on its own would.
void VerticalPass(const uint16_t* src, uint32_t columns, uint16_t* dst, uint32_t dstH,
                  const ResampleWeights& table) {
  constexpr uint32_t kLanes = 16;
  ParallelBlocks(columns, [&](uint32_t, uint32_t, Block block) {
    for (uint32_t u = 0; u < dstH; ++u) {
      const double* w = table.WeightsOf(u);
      const int n = table.right[u] - table.left[u];
      const uint16_t* in = src + size_t(table.left[u]) * columns;
      uint16_t* out = dst + size_t(u) * columns;
      uint32_t c = block.begin;
      for (; c + kLanes <= block.end; c += kLanes) {
        __m256d sums[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
        for (int k = 0; k <= n; ++k) {
          const uint16_t* row = in + size_t(k) * columns + c;
          const __m256d weight = _mm256_broadcast_sd(w + k);
          for (int q = 0; q < 4; ++q) sums[q] = _mm256_add_pd(sums[q], _mm256_mul_pd(LoadFour(row + 4 * q), weight));
        }
        for (int q = 0; q < 4; q += 2) {
          const __m128i pair = _mm_packus_epi32(ToSamples(sums[q]), ToSamples(sums[q + 1]));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c + 4 * q), pair);
        }
      }
      for (; c < block.end; ++c) {
        double sum = 0.0;
        for (int k = 0; k <= n; ++k) sum += in[size_t(k) * columns + c] * w[k];
        out[c] = ToSample(sum);
      }
    }
  });
}

// Sizes a pass's output and lets the team touch its pages first, each thread a contiguous
// range. The vertical pass splits every row between the threads, so without this the threads
// would fault the same fresh pages and wait for each other while the system clears them.
void SizeForTeam(SampleBuffer& buffer, size_t samples) {
  buffer.resize(samples);
  constexpr size_t kPageSamples = 4096 / sizeof(uint16_t);
  uint16_t* data = buffer.data();
  const uint32_t pages = uint32_t((samples + kPageSamples - 1) / kPageSamples);
  ParallelBlocks(pages, [data](uint32_t, uint32_t, Block block) {
    for (uint32_t page = block.begin; page < block.end; ++page) data[size_t(page) * kPageSamples] = 0;
  });
}

}  // namespace

uint32_t RAWResizeEngine::Scale(const uint16_t* src, uint32_t srcW, uint32_t srcH, uint32_t dstW,
                                uint32_t dstH, SampleBuffer& out) {
  if (filter == nullptr || src == nullptr || srcW == 0 || srcH == 0 || dstW == 0 || dstH == 0) return 0;
  const uint64_t bytes = uint64_t(dstW) * dstH * 2;
  if (bytes > UINT32_MAX) return 0;
  SizeForTeam(out, size_t(dstW) * dstH);
  if (dstW == srcW && dstH == srcH) {
    std::copy(src, src + size_t(srcW) * srcH, out.begin());
    return uint32_t(bytes);
  }
  SampleBuffer temporary;
  if (dstW > srcW) {
    // Growing: the vertical pass runs first, on the narrower image.
    const uint16_t* rows = src;
    if (dstH != srcH) {
      SizeForTeam(temporary, size_t(srcW) * dstH);
      VerticalPass(src, srcW, temporary.data(), dstH, ResampleWeights(*filter, dstH, srcH));
      rows = temporary.data();
    }
    HorizontalPass(rows, srcW, dstH, out.data(), dstW, ResampleWeights(*filter, dstW, srcW));
  } else {
    // Narrowing (or keeping) the width: the vertical pass then works on the narrowed rows.
    const uint16_t* columns = src;
    if (dstW != srcW) {
      uint16_t* to = out.data();
      if (dstH != srcH) {
        SizeForTeam(temporary, size_t(dstW) * srcH);
        to = temporary.data();
      }
      HorizontalPass(src, srcW, srcH, to, dstW, ResampleWeights(*filter, dstW, srcW));
      columns = to;
    }
    if (dstH != srcH)
      VerticalPass(columns, dstW, out.data(), dstH, ResampleWeights(*filter, dstH, srcH));
  }
  return uint32_t(bytes);
}

RAWProcessor* RAWProcessor::Rescale(int newWidth, int newHeight, unsigned type) {
  if (pixels.empty() || newWidth <= 0 || newHeight <= 0) return nullptr;
  std::unique_ptr<RAWGenericFilter> kernel(CreateRAWFilter(type));
  SampleBuffer result;
  const uint32_t bytes = RAWResizeEngine(kernel.get()).Scale(pixels.data(), width, height,
                                                             uint32_t(newWidth), uint32_t(newHeight), result);
  if (bytes == 0) return nullptr;
  // The resampled samples are taken over as they are: the same as loading their little-endian
  // bytes from memory, without the copy.
  std::unique_ptr<RAWProcessor> copy(new RAWProcessor);
  if (!copy->AdoptSamples(std::move(result), uint32_t(newHeight))) return nullptr;
  return copy.release();
}
