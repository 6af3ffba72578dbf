#pragma once
// The 8-bit rescaler: resamples an 8-bit Fl_RGB_Image (depth 3, or 4 with alpha) to a new
// size with a chosen kernel, as two separable passes (rows to the new width, columns to the
// new height). Everything runs on the caller's thread; nothing here is shared between calls.
//
// Source images must have packed rows (row stride = width × depth bytes); the image's line-size
// setting is not consulted. Images made by Fl_RGB_Image::copy have packed rows.
//
// Ownership of a result (the caller's in both cases):
//   - same size as the source: a copy made by Fl_RGB_Image::copy, which owns its pixels
//     (alloc_array is non-zero); release it with delete alone.
//   - any other size: the image does NOT own its pixel array (alloc_array is 0), a byte array
//     of dstW × dstH × 4 + 1 bytes made with new[] whatever the depth. Release the array
//     first, then the image:
//         delete[] const_cast<char*>(img->data()[0]);  delete img;

#include <FL/Fl_RGB_Image.H>

#include "ResizeFilters.h"

// Kernel numbers for RescaleRGB; the viewer offers the first four as "Nearest", "BiLinear",
// "BiCubic" and "Lanzcos3".
enum ResizeMethod {
  kResizeBox = 0,       // BoxFilter, width 0.5
  kResizeBilinear = 1,  // BilinearFilter, width 1.0
  kResizeBicubic = 2,   // BicubicFilter, width 2.0, B = C = 1/3
  kResizeLanczos3 = 3,  // Lanczos3Filter, width 3.0
  kResizeBSpline = 4,   // BSplineFilter, width 2.0
};

// Rescales src to w × h with kernel `method` (see ResizeMethod).
// Returns null when src is null or has no pixel array, w or h is 0 or negative, the source
// has a zero width or height, method is outside 0..4, the size changes and the depth is
// neither 3 nor 4 (a same-size copy is made for any depth), or the result or the
// intermediate image would reach 4 GiB (the result's buffer counts with 4 bytes per pixel).
// Otherwise a new image (ownership above). The source is not changed and stays the caller's.
Fl_RGB_Image* RescaleRGB(Fl_RGB_Image* src, int w, int h, int method);

// The two-pass resampler over one kernel. Every destination value is
// (int)(acc + 0.5) clamped to 0..255, acc being the double-precision sum of weight × source
// sample over the contributing source pixels, taken in order from the leftmost (topmost)
// one; weights are the kernel's normalised values at the distance from the destination
// pixel's centre mapped into the source.
class ResizeEngine {
public:
  // filter is not owned and must outlive the engine.
  explicit ResizeEngine(const GenericFilter* filter) : filter(filter) {}
  virtual ~ResizeEngine() = default;

  // Same results and refusals as RescaleRGB, over this engine's kernel. The intermediate
  // image always has the smaller of the two widths.
  Fl_RGB_Image* rescale(Fl_RGB_Image* image, int dstW, int dstH);

  // Resamples `height` packed rows of srcW pixels into rows of dstW pixels. depth is the
  // number of bytes per pixel; for a depth other than 3 or 4 dst is left untouched. dst must
  // hold height × dstW × depth bytes; src and dst must not overlap.
  void horizontalPass(const unsigned char* src, unsigned height, unsigned srcW, unsigned depth,
                      unsigned char* dst, unsigned dstW) const;
  // Resamples the columns of srcH packed rows of `width` pixels into dstH rows; same rules.
  void verticalPass(const unsigned char* src, unsigned width, unsigned srcH, unsigned depth,
                    unsigned char* dst, unsigned dstH) const;

private:
  // Resamples both ways, src (srcW × srcH) to dst (dstW × dstH), depth 3 or 4, all sizes > 0.
  void bothPasses(const unsigned char* src, unsigned srcW, unsigned srcH, unsigned depth,
                  unsigned char* dst, unsigned dstW, unsigned dstH) const;

  const GenericFilter* filter;
};
