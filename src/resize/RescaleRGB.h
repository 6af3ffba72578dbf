#pragma once
// The 8-bit rescaler for the toolkit's images (ResizeEngine.h has the rescaler itself).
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

#include "ResizeEngine.h"

// Rescales src to w × h with kernel `method` (see ResizeMethod).
// Returns null when src is null or has no pixel array, w or h is 0 or negative, the source
// has a zero width or height, method is outside 0..4, the size changes and the depth is
// neither 3 nor 4 (a same-size copy is made for any depth), or the result or the
// intermediate image would reach 4 GiB (the result's buffer counts with 4 bytes per pixel).
// Otherwise a new image (ownership above). The source is not changed and stays the caller's.
Fl_RGB_Image* RescaleRGB(Fl_RGB_Image* src, int w, int h, int method);
