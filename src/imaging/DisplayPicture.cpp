// The display picture at a zoom, through the 8-bit rescaler the viewer's tiles use.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>

#include "Imaging.h"
#include "ResizeEngine.h"

int DisplaySize(int size, float zoom) {
  const float product = static_cast<float>(size) * zoom;
  // The negated test also catches NaN. INT_MAX becomes 2^31 as a float, so >= keeps the cast below
  // within int.
  if (!(product > 0.0f) || product >= static_cast<float>(INT_MAX)) return 0;
  // A length of 100 at zoom 0.001 truncates to 0 and becomes 1.
  return std::max(1, static_cast<int>(product));
}

bool ZoomGray(std::vector<uint8_t>&& gray, uint32_t width, uint32_t height, float zoom,
              int resizeMethod, DisplayPicture* out) {
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return false;
  const size_t count = size_t(width) * height;
  if (gray.size() < count) return false;
  const int dstW = DisplaySize(static_cast<int>(width), zoom);
  const int dstH = DisplaySize(static_cast<int>(height), zoom);
  // The filter is built only to learn whether the method is known; testing here makes an unknown
  // method fail even when no resampling is needed.
  if (dstW == 0 || dstH == 0 || !std::unique_ptr<GenericFilter>(CreateResizeFilter(resizeMethod)))
    return false;
  // Sizes are compared, not the zoom: 1000 at 1.0001 is still 1000. Bytes after the last row move
  // along.
  if (uint32_t(dstW) == width && uint32_t(dstH) == height) {
    out->pixels = std::move(gray);
    out->width = width;
    out->height = height;
    return true;
  }
  // Resampling into a local buffer leaves out unchanged if the rescaler fails or allocation
  // throws.
  std::vector<uint8_t> zoomed(size_t(dstW) * size_t(dstH));
  const ConstByteImage source{gray.data(), width, height, 1, width};
  const ByteImage target{zoomed.data(), uint32_t(dstW), uint32_t(dstH), 1, size_t(dstW)};
  if (!RescalePixels(source, target, static_cast<ResizeKernel>(resizeMethod))) return false;
  out->pixels = std::move(zoomed);
  out->width = uint32_t(dstW);
  out->height = uint32_t(dstH);
  return true;
}
