// The viewer's display picture: the gray picture of an image at the viewer's zoom, resampled
// by the 8-bit rescaler exactly as the viewer does it, so that the window and the command line
// make the same bytes. No toolkit.
#pragma once

#include <cstdint>
#include <vector>

// The displayed length of one direction at a zoom: the single-precision product truncated
// toward zero, but never below one pixel for a shown zoom, so that a thin image does not
// vanish when zoomed out. 0 (which the rescaler refuses) for a length or product that does not
// fit an int, and for a zero, negative or NaN zoom.
int DisplaySize(int size, float zoom);

// Rows of width pixels, bytesPerPixel bytes each, packed from the start of pixels (which may
// hold more bytes after the last row); a pixel's first byte is its gray level.
struct DisplayPicture {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerPixel = 1;
};

// The picture the viewer shows for a gray picture of width x height (packed rows at the start
// of gray, which is taken over) at the zoom with the resize method (ResizeMethod 0..3). At the
// source size the gray bytes are the picture; any other size is resampled from three equal
// bytes per pixel, as the viewer holds its source, and keeps that layout. False, out
// unchanged, when a size is 0, gray is too short, DisplaySize gives 0, the resampled picture
// is one the viewer refuses (4 GiB or more at 4 bytes per pixel) or the rescaler refuses
// (method outside 0..4, an intermediate image of 4 GiB or more). May throw std::bad_alloc.
bool ZoomGray(std::vector<uint8_t>&& gray, uint32_t width, uint32_t height, float zoom,
              int resizeMethod, DisplayPicture* out);
