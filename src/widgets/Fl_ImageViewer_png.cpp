// The viewer's 8-bit grayscale PNG export: the display image handed to the imaging layer's
// writer row strip by row strip.
#include "Fl_ImageViewer.h"

#include <FL/Fl_Image.H>

#include <cstddef>

#include "Imaging.h"
#include "Platform.h"

bool Fl_ImageViewer::savetopng(const wchar_t* path) {
  if (!displayImage || !path) return false;
  const char* narrow = ToNarrow(path);
  if (!narrow || !*narrow) return false;
  const int depth = displayImage->d();
  const int width = displayImage->w();
  // The sizes are tested as signed numbers before the casts below, where a negative width would
  // turn into a huge unsigned one.
  if (depth < 1 || width <= 0 || displayImage->h() <= 0) return false;
  // In the toolkit an ld() of 0 means packed rows, so the stride is worked out: 100 pixels at
  // depth 3 give 300 bytes. A nonzero ld() is already the distance in bytes from one row to the
  // next.
  const size_t stride = displayImage->ld() ? static_cast<size_t>(displayImage->ld())
                                           : static_cast<size_t>(width) * static_cast<size_t>(depth);
  const auto* firstRow = reinterpret_cast<const uint8_t*>(displayImage->array);
  return WriteGrayPng(narrow, static_cast<uint32_t>(width),
                      static_cast<uint32_t>(displayImage->h()),
                      PixelStrips(firstRow, static_cast<uint32_t>(width), stride,
                                  static_cast<uint32_t>(depth)),
                      nullptr);
}
