#pragma once
// The 8-bit rescaler: resamples an 8-bit image (3 bytes per pixel, or 4 with alpha) in packed
// rows (row stride = width × depth bytes) to a new size with a chosen kernel, as two separable
// passes (rows to the new width, columns to the new height). Everything runs on the caller's
// thread; nothing here is shared between calls. Plain byte buffers only: the toolkit's image
// type is served by RescaleRGB.h.

#include "ResizeFilters.h"

// Kernel numbers for RescaleBytes and RescaleRGB; the viewer offers the first four as
// "Nearest", "BiLinear", "BiCubic" and "Lanzcos3".
enum ResizeMethod {
  kResizeBox = 0,       // BoxFilter, width 0.5
  kResizeBilinear = 1,  // BilinearFilter, width 1.0
  kResizeBicubic = 2,   // BicubicFilter, width 2.0, B = C = 1/3
  kResizeLanczos3 = 3,  // Lanczos3Filter, width 3.0
  kResizeBSpline = 4,   // BSplineFilter, width 2.0
};

// Rescales src (srcW × srcH pixels of `depth` bytes, packed rows) into dst, which must hold
// dstW × dstH × depth bytes, with kernel `method` (see ResizeMethod). A same size is a plain
// copy for any depth. False, dst untouched, when method is outside 0..4, a size is 0, the size
// changes and the depth is neither 3 nor 4, or the intermediate image would reach 4 GiB.
bool RescaleBytes(const unsigned char* src, unsigned srcW, unsigned srcH, unsigned depth,
                  unsigned char* dst, unsigned dstW, unsigned dstH, int method);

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

  // Same results and refusals as RescaleBytes, over this engine's kernel. The intermediate
  // image always has the smaller of the two widths.
  bool rescale(const unsigned char* src, unsigned srcW, unsigned srcH, unsigned depth,
               unsigned char* dst, unsigned dstW, unsigned dstH) const;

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
