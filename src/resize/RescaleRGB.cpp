#include "RescaleRGB.h"

#include <cstdint>

Fl_RGB_Image* RescaleRGB(Fl_RGB_Image* src, int w, int h, int method) {
  if (!src || w <= 0 || h <= 0) return nullptr;
  const int srcW = src->w();
  const int srcH = src->h();
  if (srcW <= 0 || srcH <= 0 || src->count() < 1 || !src->data()[0]) return nullptr;
  if (method < kResizeBox || method > kResizeBSpline) return nullptr;
  // A copy needs no pass, so it is made for any depth.
  if (w == srcW && h == srcH) return static_cast<Fl_RGB_Image*>(src->copy(srcW, srcH));

  // The result's buffer has room for 4 bytes per pixel whatever the depth, and its size is a
  // 32-bit quantity.
  const std::uint64_t resultBytes = std::uint64_t(w) * std::uint64_t(h) * 4 + 1;
  if (resultBytes >= std::uint64_t(1) << 32) return nullptr;
  const auto* pixels = reinterpret_cast<const unsigned char*>(src->data()[0]);
  unsigned char* result = new unsigned char[resultBytes];
  if (!RescaleBytes(pixels, srcW, srcH, src->d(), result, w, h, method)) {
    delete[] result;
    return nullptr;
  }
  return new Fl_RGB_Image(result, w, h, src->d());
}
