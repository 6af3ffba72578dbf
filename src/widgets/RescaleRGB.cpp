#include "RescaleRGB.h"

#include <cstdint>
#include <memory>

namespace {

// Buffers are sized in 32-bit unsigned quantities, so each must stay below this.
constexpr std::uint64_t kBufferLimit = std::uint64_t(1) << 32;

}  // namespace

Fl_RGB_Image* RescaleRGB(Fl_RGB_Image* src, int w, int h, int method) {
  const std::unique_ptr<GenericFilter> filter(CreateResizeFilter(method));
  if (!filter || !src || w <= 0 || h <= 0) return nullptr;
  const int srcW = src->w();
  const int srcH = src->h();
  const int depth = src->d();
  if (srcW <= 0 || srcH <= 0 || src->count() < 1 || !src->data()[0]) return nullptr;
  // A copy needs no pass, so it is made for any depth.
  if (w == srcW && h == srcH) return static_cast<Fl_RGB_Image*>(src->copy(srcW, srcH));
  // RGB and RGBA only: a gray toolkit image is not an RGB picture.
  if (depth != 3 && depth != 4) return nullptr;

  // The intermediate image has the smaller of the two widths; it is refused like a result
  // that would need a buffer of 4 GiB, though it is streamed rather than held.
  const bool widening = w > srcW;
  const bool twoPasses = h != srcH && w != srcW;
  const std::uint64_t resultBytes = std::uint64_t(w) * std::uint64_t(h) * 4 + 1;
  const std::uint64_t betweenBytes = std::uint64_t(widening ? srcW : w) * std::uint64_t(depth) *
                                         std::uint64_t(widening ? h : srcH) + 1;
  if (resultBytes >= kBufferLimit || (twoPasses && betweenBytes >= kBufferLimit)) return nullptr;

  const unsigned channels = static_cast<unsigned>(depth);
  const ConstByteImage from{reinterpret_cast<const std::uint8_t*>(src->data()[0]),
                            static_cast<std::uint32_t>(srcW), static_cast<std::uint32_t>(srcH),
                            channels, std::size_t(srcW) * channels};
  unsigned char* result = new unsigned char[resultBytes];
  const ByteImage to{result, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                     channels, std::size_t(w) * channels};
  RescalePixels(from, to, static_cast<ResizeKernel>(method));
  return new Fl_RGB_Image(result, w, h, depth);
}
