#include "Fl_TransBox.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <new>

bool Fl_TransBox::rebuilding = false;

Fl_TransBox::Fl_TransBox(int x, int y, int w, int h, const char* label)
    : Fl_Box(x, y, w, h, label) {
  box(FL_NO_BOX);
  align(FL_ALIGN_CENTER);
  RebuildFill();
}

Fl_TransBox::~Fl_TransBox() { delete fillImage; }

void Fl_TransBox::RebuildFill() {
  // The image only views the buffer, so it goes before the buffer is replaced.
  delete fillImage;
  // No window is larger than kMaxFillSide a side, so a larger box is never seen whole and a
  // centred fill of that size serves it. A buffer that cannot be had leaves no fill rather
  // than ending the program.
  int fw = std::clamp(w(), 0, kMaxFillSide);
  int fh = std::clamp(h(), 0, kMaxFillSide);
  try {
    pixels.assign((size_t)fw * (size_t)fh * 4, 0);
  } catch (const std::bad_alloc&) {
    std::vector<uint8_t>().swap(pixels);
    fw = fh = 0;
  }
  fillImage = new Fl_RGB_Image(pixels.data(), fw, fh, 4);
  PaintFill();
}

void Fl_TransBox::PaintFill() {
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    pixels[i] = red;
    pixels[i + 1] = green;
    pixels[i + 2] = blue;
    pixels[i + 3] = alpha;
  }
  fillImage->uncache();
}

void Fl_TransBox::fillcolor(Fl_Color c) {
  red = (uint8_t)(c >> 24);
  green = (uint8_t)(c >> 16);
  blue = (uint8_t)(c >> 8);
  PaintFill();
}

Fl_Color Fl_TransBox::fillcolor() const {
  return ((Fl_Color)red << 24) | ((Fl_Color)green << 16) | ((Fl_Color)blue << 8);
}

void Fl_TransBox::resize(int x, int y, int w, int h) {
  Fl_Box::resize(x, y, w, h);
  if (rebuilding) return;
  rebuilding = true;
  RebuildFill();
  rebuilding = false;
}

void Fl_TransBox::draw() {
  fl_push_clip(x(), y(), w(), h());
  if (!rebuilding && fillImage->w() > 0 && fillImage->h() > 0) {
    fillImage->draw(x() + (w() - fillImage->w()) / 2, y() + (h() - fillImage->h()) / 2);
  }
  // The toolkit's label drawing centres a label image and the text together.
  if (label() || image()) draw_label();
  fl_pop_clip();
}

int Fl_TransBox::handle(int event) {
  switch (event) {
    case FL_PUSH:
    case FL_DRAG:
    case FL_RELEASE:
      return 1;
    default:
      return 0;
  }
}
