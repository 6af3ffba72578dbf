#pragma once
// The 8-bit rescaler: resamples 8-bit images of 1, 3 or 4 interleaved channels (gray, RGB,
// RGBA; alpha is filtered like the other channels) to a new size with a chosen kernel, as two
// separable passes (rows to the new width, columns to the new height) over plain byte
// buffers. Nothing here knows a toolkit.
//
// Every destination value is (int)(acc + 0.5) clamped to 0..255, acc being the
// double-precision sum of weight × source sample over the contributing source pixels, taken
// in order from the leftmost (topmost) one; weights are the kernel's normalised values at the
// distance from the destination pixel's centre mapped into the source. When both sizes
// change, the intermediate image has the smaller of the two widths: columns first when the
// result is wider than the source, rows first otherwise.
//
// Any part of a result can be rendered on its own (RegionResampler): each of its pixels
// equals the same pixel of the whole result, so a picture may be built tile by tile or strip
// by strip, on any number of threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ResizeFilters.h"

// The kernels by their numbers; the viewer offers the first four as "Nearest", "BiLinear",
// "BiCubic" and "Lanzcos3".
enum class ResizeKernel : int {
  kBox = 0,       // BoxFilter, width 0.5
  kBilinear = 1,  // BilinearFilter, width 1.0
  kBicubic = 2,   // BicubicFilter, width 2.0, B = C = 1/3
  kLanczos3 = 3,  // Lanczos3Filter, width 3.0
  kBSpline = 4,   // BSplineFilter, width 2.0
};

// Rows of 8-bit pixels: `channels` interleaved bytes per pixel, row y starting at
// data + y × stride (stride >= width × channels; rows may be padded).
template <class Byte>
struct BasicByteImage {
  Byte* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::size_t stride = 0;

  Byte* row(std::uint32_t y) const { return data + y * stride; }
};
using ByteImage = BasicByteImage<std::uint8_t>;
using ConstByteImage = BasicByteImage<const std::uint8_t>;

// The part of a result made of destination columns x0 .. x1 - 1 and rows y0 .. y1 - 1, for a
// source of srcW × srcH pixels rescaled to dstW × dstH. Built once (the weight tables of the
// region and the plans of the vector loops), then read only: render may run on many threads
// at once. The filter is read only while the resampler is built.
class RegionResampler {
public:
  struct Region {
    std::uint32_t x0, x1, y0, y1;
  };

  // Invalid (valid() false) when a size is 0, channels is not 1, 3 or 4, or the region is
  // empty or reaches beyond the result.
  RegionResampler(const GenericFilter& filter, std::uint32_t channels, std::uint32_t srcW,
                  std::uint32_t srcH, std::uint32_t dstW, std::uint32_t dstH, Region region);
  ~RegionResampler();
  RegionResampler(const RegionResampler&) = delete;
  RegionResampler& operator=(const RegionResampler&) = delete;

  bool valid() const { return plan != nullptr; }

  struct Plan;  // what is built: opaque

  // Renders the region's rows first .. end - 1 (y0 <= first < end <= y1) from src (srcW ×
  // srcH, the channels above) into out: out.row(0) receives row `first`, each row x1 - x0
  // pixels. Returns false, with out partly written, when `stop` (may be null) is found set;
  // it is read between rows. The source and out must not overlap.
  bool render(const ConstByteImage& src, std::uint32_t first, std::uint32_t end,
              const ByteImage& out, const std::atomic<bool>* stop = nullptr) const;

private:
  std::unique_ptr<const Plan> plan;
};

// Rescales the whole of src into dst (sizes and channels taken from both; the channel counts
// must match). False, dst untouched, for a zero size, mismatched or unsupported channels.
bool RescalePixels(const ConstByteImage& src, const ByteImage& dst, ResizeKernel kernel);

// Either pass on its own over one kernel, on packed rows.
class ResizeEngine {
public:
  // filter is not owned and must outlive the engine.
  explicit ResizeEngine(const GenericFilter* filter) : filter(filter) {}
  virtual ~ResizeEngine() = default;

  // Resamples `height` packed rows of srcW pixels into rows of dstW pixels. depth is the
  // number of bytes per pixel; for a depth other than 1, 3 or 4 dst is left untouched. dst
  // must hold height × dstW × depth bytes; src and dst must not overlap.
  void horizontalPass(const unsigned char* src, unsigned height, unsigned srcW, unsigned depth,
                      unsigned char* dst, unsigned dstW) const;
  // Resamples the columns of srcH packed rows of `width` pixels into dstH rows; same rules.
  void verticalPass(const unsigned char* src, unsigned width, unsigned srcH, unsigned depth,
                    unsigned char* dst, unsigned dstH) const;

private:
  const GenericFilter* filter;
};
