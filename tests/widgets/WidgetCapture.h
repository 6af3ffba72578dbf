// Reads a widget's drawing back as RGB bytes for the widget tests (needs an X display).
#ifndef QUORVEL_TESTS_WIDGET_CAPTURE_H
#define QUORVEL_TESTS_WIDGET_CAPTURE_H

// GoogleTest first: the surface header brings in X11, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Image_Surface.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>

#include <cstdint>
#include <vector>

struct CapturedImage {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> rgb;  // w * h * 3, rows packed

  struct Pixel {
    int r, g, b;
    bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b; }
  };
  Pixel at(int x, int y) const {
    const uint8_t* p = &rgb[((size_t)y * w + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Paints `background` over the widget's size, then draws the widget (placed at its own corner)
// over it, as the window would when the widget lies above other drawing.
inline CapturedImage CaptureWidget(Fl_Widget& widget, Fl_Color background) {
  Fl::w();  // opens the display, which the surface draws through
  CapturedImage out;
  Fl_Image_Surface surface(widget.w(), widget.h());
  surface.set_current();
  fl_color(background);
  fl_rectf(0, 0, widget.w(), widget.h());
  surface.draw(&widget);
  Fl_RGB_Image* image = surface.image();
  Fl_Display_Device::display_device()->set_current();
  out.w = image->w();
  out.h = image->h();
  const uint8_t* p = (const uint8_t*)image->data()[0];
  for (int i = 0; i < out.w * out.h; ++i) {
    out.rgb.insert(out.rgb.end(), p + (size_t)i * image->d(), p + (size_t)i * image->d() + 3);
  }
  delete image;
  return out;
}

#endif
