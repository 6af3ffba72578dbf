#include "DisplayPicture.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "ResizeEngine.h"

int DisplaySize(int size, float zoom) {
  const float product = static_cast<float>(size) * zoom;
  if (!(product > 0.0f) || product >= static_cast<float>(INT_MAX)) return 0;
  return std::max(1, static_cast<int>(product));
}

bool ZoomGray(std::vector<uint8_t>&& gray, uint32_t width, uint32_t height, float zoom,
              int resizeMethod, DisplayPicture* out) {
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return false;
  const size_t count = size_t(width) * height;
  if (gray.size() < count) return false;
  const int dstW = DisplaySize(static_cast<int>(width), zoom);
  const int dstH = DisplaySize(static_cast<int>(height), zoom);
  if (dstW == 0 || dstH == 0 || resizeMethod < kResizeBox || resizeMethod > kResizeBSpline)
    return false;
  if (uint32_t(dstW) == width && uint32_t(dstH) == height) {
    out->pixels = std::move(gray);
    out->width = width;
    out->height = height;
    out->bytesPerPixel = 1;
    return true;
  }
  // The viewer's rescaled pictures take 4 bytes per pixel, and it shows none of 4 GiB or more.
  if (uint64_t(dstW) * uint64_t(dstH) * 4 + 1 >= uint64_t(1) << 32) return false;
  std::vector<uint8_t> rgb(count * 3);
  for (size_t i = 0; i < count; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = gray[i];
  std::vector<uint8_t> zoomed(size_t(dstW) * size_t(dstH) * 3);
  if (!RescaleBytes(rgb.data(), width, height, 3, zoomed.data(), dstW, dstH, resizeMethod))
    return false;
  out->pixels = std::move(zoomed);
  out->width = uint32_t(dstW);
  out->height = uint32_t(dstH);
  out->bytesPerPixel = 3;
  return true;
}
