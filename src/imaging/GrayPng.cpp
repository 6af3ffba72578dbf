// The 8-bit grayscale PNG writer: rows fetched strip by strip from a source and streamed to
// libpng, which writes into the replacement file.
#include "Imaging.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "Platform.h"

namespace {

constexpr size_t kStripBytes = size_t(1) << 20;
constexpr uint32_t kPngMaxSide = 0x7FFFFFFF;  // the format's limit for either side

// What the libpng callbacks need; libpng leaves through longjmp on any error.
struct PngSink {
  int fd;
  bool writeFailed;
};

void WriteToFile(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (!WriteAllBytes(sink->fd, data, length)) {
    sink->writeFailed = true;
    png_error(png, "write failed");
  }
}

void FlushNothing(png_structp) {}

// Errors reach the caller as a false result; libpng's own report on stderr would only repeat
// it (a full disk, for one, is no programming error).
[[noreturn]] void LeaveOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

// The encoder itself, kept free of objects with destructors because of the longjmp. strip
// holds stripRows rows of width bytes.
bool Encode(int fd, uint32_t width, uint32_t height, const GrayStripSource& strips,
            uint8_t* strip, uint32_t stripRows, TaskProgress* progress, bool* sourceFailed) {
  PngSink sink{fd, false};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, LeaveOnError, IgnoreWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, WriteToFile, FlushNothing);
  // libpng refuses sides above a million pixels unless told otherwise; the format allows more.
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t first = 0; first < height; first += stripRows) {
    const uint32_t rows = std::min(stripRows, height - first);
    if (IsCancelled(progress) || !strips(first, rows, strip)) {
      *sourceFailed = true;
      png_destroy_write_struct(&png, &info);
      return false;
    }
    for (uint32_t r = 0; r < rows; ++r) png_write_row(png, strip + size_t(r) * width);
    ReportProgress(progress, first + rows, height);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WriteGrayPng(const std::string& path, uint32_t width, uint32_t height,
                  const GrayStripSource& strips, std::string* why, TaskProgress* progress) {
  if (width == 0 || height == 0 || width > kPngMaxSide || height > kPngMaxSide) {
    if (why != nullptr) *why = "no picture of that size can be written";
    return false;
  }
  const uint32_t stripRows =
      static_cast<uint32_t>(std::clamp<size_t>(kStripBytes / width, 1, height));
  std::vector<uint8_t> strip;
  try {
    strip.resize(size_t(stripRows) * width);
  } catch (const std::bad_alloc&) {
    if (why != nullptr) *why = "not enough memory";
    return false;
  }
  bool sourceFailed = false;
  const bool written = ReplaceFile(
      path,
      [&](int fd) {
        errno = 0;
        return Encode(fd, width, height, strips, strip.data(), stripRows, progress,
                      &sourceFailed);
      },
      why);
  if (sourceFailed && why != nullptr) {
    *why = IsCancelled(progress) ? "was cancelled" : "the picture could not be made";
  }
  return written;
}

GrayStripSource PixelStrips(const uint8_t* firstRow, uint32_t width, size_t strideInBytes,
                            uint32_t bytesPerPixel) {
  return [=](uint32_t first, uint32_t rows, uint8_t* out) {
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* in = firstRow + size_t(first + r) * strideInBytes;
      uint8_t* to = out + size_t(r) * width;
      if (bytesPerPixel == 1) {
        std::copy(in, in + width, to);
      } else {
        for (uint32_t x = 0; x < width; ++x) to[x] = in[size_t(x) * bytesPerPixel];
      }
    }
    return true;
  };
}
