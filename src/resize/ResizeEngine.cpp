#include "ResizeEngine.h"

Fl_RGB_Image* ResizeEngine::rescale(Fl_RGB_Image*, int, int) { return nullptr; }

void ResizeEngine::horizontalPass(const unsigned char*, unsigned, unsigned, unsigned,
                                  unsigned char*, unsigned) const {}

void ResizeEngine::verticalPass(const unsigned char*, unsigned, unsigned, unsigned,
                                unsigned char*, unsigned) const {}

Fl_RGB_Image* RescaleRGB(Fl_RGB_Image* src, int w, int h, int method) {
  GenericFilter* filter = CreateResizeFilter(method);
  if (!filter) return nullptr;
  Fl_RGB_Image* result = ResizeEngine(filter).rescale(src, w, h);
  delete filter;
  return result;
}
