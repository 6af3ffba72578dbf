#include "Fl_ImageViewer.h"

#include "ResizeEngine.h"

#include <FL/Fl_Copy_Surface.H>
#include <FL/Fl_Device.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const char kPlaceholder[] = "Drag drop RAW & DCM file to here";
const Fl_Color kMeasureColor = 0xff666600;

// Rescaler results do not own their pixel array, copies do: release whichever applies.
void DropImage(Fl_RGB_Image*& img) {
  if (!img) return;
  if (!img->alloc_array) delete[] const_cast<uchar*>(img->array);
  delete img;
  img = nullptr;
}

// Target size of one direction: single-precision product truncated toward zero, but never
// below one pixel for a shown zoom, so that a thin image does not vanish when zoomed out;
// sizes that do not fit an int (or a zero or NaN zoom) become 0, which the rescaler refuses.
int ScaledSize(int size, float zoom) {
  const float product = (float)size * zoom;
  if (!(product > 0.0f) || product >= (float)INT_MAX) return 0;
  return std::max(1, (int)product);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Arrow keys along one axis; they act only where the image is larger than the view.
int ArrowBack(int offset, bool larger, int step, bool ctrl) {
  if (!larger || offset <= 0) return offset;
  return ctrl ? 0 : std::max(offset - step, 0);
}

int ArrowForward(int offset, bool larger, int step, int view, int display, bool ctrl) {
  if (!larger || offset + view >= display) return offset;
  return ctrl ? display - view : std::min(offset + step, display - view);
}

}  // namespace

namespace ImageViewerMath {

void NavigatorSize(int srcW, int srcH, int* navW, int* navH) {
  if (srcW >= srcH) {
    *navW = 150;
    *navH = srcW > 0 ? (int)((float)srcH / (float)srcW * 150.0f) : 0;
  } else {
    *navH = 150;
    *navW = (int)((float)srcW / (float)srcH * 150.0f);
  }
}

NavigatorRect PlaceNavigator(int right, int bottom, int navW, int navH, float rw, float rh,
                             int scrollX, int scrollY, int displayW, int displayH) {
  NavigatorRect r;
  r.w = navW;
  r.h = navH;
  r.x = right - navW;
  r.y = bottom - navH;
  r.innerW = (int)((float)navW * rw - 2.0);
  r.innerH = (int)((float)navH * rh - 2.0);
  if (r.innerW >= navW - 1) r.innerW = navW - 2;
  if (r.innerH >= navH - 1) r.innerH = navH - 2;
  r.innerX = r.x + 1 + (int)((float)scrollX / (float)displayW * (float)(navW + 2));
  r.innerY = r.y + 1 + (int)((float)scrollY / (float)displayH * (float)(navH + 2));
  if (r.innerX > right - r.innerW - 2) r.innerX = right - r.innerW - 1;
  if (r.innerY > bottom - r.innerH - 2) r.innerY = bottom - r.innerH - 1;
  return r;
}

int ReadoutPixel(int offset, int scroll, float zoom, int sourceSize) {
  double v = std::round((double)(std::max(offset, 0) + scroll) / (double)zoom);
  // Also catches a zero zoom (infinite or NaN quotient) before the conversion to int.
  if (!(v > 0.0)) return 0;
  if (v > (double)(sourceSize - 1)) return std::max(sourceSize - 1, 0);
  return (int)v;
}

}  // namespace ImageViewerMath

using namespace ImageViewerMath;

Fl_ImageViewer::Fl_ImageViewer(int x, int y, int w, int h) : Fl_Box(x, y, w, h, kPlaceholder) {
  box(FL_NO_BOX);
  color(FL_BLACK);
  labelcolor(FL_WHITE);
}

Fl_ImageViewer::~Fl_ImageViewer() {
  free(measureText);
  DropImage(displayImage);
  DropImage(sourceImage);
}

void Fl_ImageViewer::image(Fl_RGB_Image* img) {
  if (!img) return;
  // Copy before dropping, so that handing back image() itself stays safe.
  Fl_RGB_Image* copy = static_cast<Fl_RGB_Image*>(img->copy(img->w(), img->h()));
  DropImage(displayImage);
  DropImage(sourceImage);
  sourceImage = copy;
  if (!sourceImage) return;
  label(nullptr);
  NavigatorSize(sourceImage->w(), sourceImage->h(), &navW, &navH);
  redraw();
}

void Fl_ImageViewer::unloadimage() {
  DropImage(displayImage);
  DropImage(sourceImage);
}

void Fl_ImageViewer::scale(float s) { rerender(ZoomSource::Given, s); }

void Fl_ImageViewer::fitwidth() { rerender(ZoomSource::FitWidth, 0.0f); }

void Fl_ImageViewer::resizemethod(int m, bool apply) {
  if (m > 3 || m == method) return;
  method = m;
  if (apply) rerender(ZoomSource::Unchanged, 0.0f);
}

int Fl_ImageViewer::imgw() const { return displayImage ? displayImage->w() : 0; }

int Fl_ImageViewer::imgh() const { return displayImage ? displayImage->h() : 0; }

void Fl_ImageViewer::measuretext(const char* text) {
  free(measureText);
  measureText = text ? strdup(text) : nullptr;
}

void Fl_ImageViewer::clearMeasure() {
  measuring = false;
  free(measureText);
  measureText = nullptr;
}

void Fl_ImageViewer::rerender(ZoomSource source, float s) {
  if (!sourceImage || busy) return;
  busy = true;

  // Once the user has scrolled, the source point at the widget centre stays there.
  bool keepCentre = false;
  float relX = 0.0f, relY = 0.0f;
  if (displayImage) {
    keepCentre = scrollX > 0 || scrollY > 0;
    if (keepCentre) {
      relX = (float)(w() / 2 + scrollX) / (float)displayImage->w();
      relY = (float)(h() / 2 + scrollY) / (float)displayImage->h();
    }
    DropImage(displayImage);
  }

  if (source == ZoomSource::Given) zoom = s;
  else if (source == ZoomSource::FitWidth) zoom = (float)w() / (float)sourceImage->w();

  displayImage = RescaleRGB(sourceImage, ScaledSize(sourceImage->w(), zoom),
                            ScaledSize(sourceImage->h(), zoom), method);

  crossVisible = false;
  if (measuring) clearMeasure();

  if (displayImage) {
    const int newW = displayImage->w(), newH = displayImage->h();
    if (scrollX != 0 || scrollY != 0) {
      if (keepCentre) {
        scrollX = std::max(0, (int)((float)newW * relX - (float)(w() / 2)));
        scrollY = std::max(0, (int)((float)newH * relY - (float)(h() / 2)));
      }
      if (w() > newW) scrollX = 0;
      else if (scrollX + w() > newW) scrollX = newW - w();
      if (newH < h()) scrollY = 0;
      else if (scrollY + h() > newH) scrollY = newH - h();
    }
    panning = false;
  }

  busy = false;
  redraw();
  if (listener) listener->OnZoomChanged(zoom);
}

void Fl_ImageViewer::drawDisplayPart(int X, int Y, int W, int H, int srcX, int srcY) {
  Fl_RGB_Image* img = displayImage;
  const int d = img->d();
  if (d != 3) {
    // Images with alpha are blended by the image itself.
    img->draw(X, Y, W, H, srcX, srcY);
    return;
  }
  if (srcX < 0) { W += srcX; X -= srcX; srcX = 0; }
  if (srcY < 0) { H += srcY; Y -= srcY; srcY = 0; }
  W = std::min(W, img->w() - srcX);
  H = std::min(H, img->h() - srcY);
  if (W <= 0 || H <= 0) return;
  // Only the visible rectangle travels to the surface, so a redraw costs the same at any zoom.
  const int stride = img->ld() ? img->ld() : img->w() * d;
  const uchar* first = img->array + (size_t)srcY * (size_t)stride + (size_t)srcX * (size_t)d;
  fl_draw_image(first, X, Y, W, H, d, stride);
}

void Fl_ImageViewer::draw() {
  fl_push_clip(x(), y(), w(), h());
  const Fl_Color previous = fl_color();
  fl_color(color());
  fl_rectf(x(), y(), w(), h());

  if (displayImage && !busy) {
    drawDisplayPart(x(), y(), w(), h(), scrollX, scrollY);
    const float rw = (float)w() / (float)displayImage->w();
    const float rh = (float)h() / (float)displayImage->h();
    navVisible = rw < 1.0f || rh < 1.0f;
    if (navVisible) {
      const NavigatorRect r = PlaceNavigator(x() + w(), y() + h(), navW, navH, rw, rh, scrollX,
                                             scrollY, displayImage->w(), displayImage->h());
      navX = r.x;
      navY = r.y;
      navInnerX = r.innerX;
      navInnerY = r.innerY;
      navInnerW = r.innerW;
      navInnerH = r.innerH;
    }
  }

  if (measuring) drawMeasure();
  else if (crossVisible) drawCrosshair();

  if (navVisible) {
    fl_color(navColor);
    fl_rect(navX, navY, navW, navH);
    fl_color(fl_color_average(navColor, FL_WHITE, 0.67f));
    fl_rect(navInnerX, navInnerY, navInnerW, navInnerH);
  }

  Fl_Box::draw();
  fl_color(previous);
  fl_pop_clip();
}

void Fl_ImageViewer::drawMeasure() const {
  fl_color(FL_FOREGROUND_COLOR);
  fl_line_style(FL_SOLID, 4);
  fl_line(markX, markY, endX, endY);
  fl_color(kMeasureColor);
  fl_line_style(FL_SOLID, 1);
  fl_line(markX, markY, endX, endY);
  fl_line_style(0);

  if (!measureText || !*measureText) return;
  fl_font(FL_COURIER, 12);
  const int tx = std::min(markX, endX);
  const int ty = endY > markY ? endY + 20 : endY - 20;
  // The caption is one line; a trailing line break would show as a glyph.
  const int length = (int)strcspn(measureText, "\n");
  fl_color(FL_BLACK);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) fl_draw(measureText, length, tx + dx, ty + dy);
  fl_color(kMeasureColor);
  fl_draw(measureText, length, tx, ty);
}

void Fl_ImageViewer::drawCrosshair() const {
  fl_color(crossColor);
  fl_line_style(FL_SOLID, 1);
  fl_line(markX, y(), markX, markY - 1);
  fl_line(markX, markY + 1, markX, y() + h());
  fl_line(x(), markY, markX - 1, markY);
  fl_line(markX + 1, markY, x() + w(), markY);
  fl_line_style(0);
}

void Fl_ImageViewer::resize(int X, int Y, int W, int H) {
  Fl_Box::resize(X, Y, W, H);
  if (!displayImage) return;
  // An image that now fits returns to offset 0 as well: a kept offset would hide its left or
  // top part with nothing to scroll back by.
  scrollX = Clamp(scrollX, 0, MaxOffset(displayImage->w(), W));
  scrollY = Clamp(scrollY, 0, MaxOffset(displayImage->h(), H));
}

int Fl_ImageViewer::handle(int event) {
  const int base = Fl_Box::handle(event);
  switch (event) {
    case FL_PUSH:
      take_focus();
      if (Fl::event_button() == FL_LEFT_MOUSE) leftPush();
      return 1;
    case FL_DRAG:
      crossVisible = false;
      drag();
      return 1;
    case FL_RELEASE:
      fl_cursor(FL_CURSOR_CROSS);
      if (Fl::event_button() == FL_LEFT_MOUSE) release();
      else if (Fl::event_button() == FL_RIGHT_MOUSE) readout();
      return 1;
    case FL_MOVE:
      if (listener) listener->OnMouseMove(Fl::event_x(), Fl::event_y());
      return 1;
    case FL_ENTER:
      fl_cursor(FL_CURSOR_CROSS);
      return 1;
    case FL_LEAVE:
      fl_cursor(FL_CURSOR_DEFAULT);
      return 1;
    case FL_FOCUS:
    case FL_UNFOCUS:
      return 1;
    case FL_KEYDOWN:
      return key();
    case FL_PASTE:
      return paste();
    case FL_MOUSEWHEEL:
      if (listener) listener->OnMouseWheel(Fl::event_dx(), Fl::event_dy());
      return base;
    case FL_DND_ENTER:
    case FL_DND_DRAG:
    case FL_DND_LEAVE:
    case FL_DND_RELEASE:
      return listener ? 1 : 0;
    default:
      return base;
  }
}

void Fl_ImageViewer::leftPush() {
  if (crossVisible) {
    crossVisible = false;
    redraw();
  }
  if (Fl::event_shift() && displayImage) {
    markX = Fl::event_x();
    markY = Fl::event_y();
    measuring = true;
    return;
  }
  if (measuring) clearMeasure();
  anchorX = Fl::event_x() + scrollX;
  anchorY = Fl::event_y() + scrollY;
  panning = true;
}

void Fl_ImageViewer::drag() {
  if (measuring) {
    endX = Fl::event_x();
    endY = Fl::event_y();
    if (listener) listener->OnMeasure(markX, markY, endX, endY, false);
    redraw();
  } else if (panning && displayImage) {
    const int ox = anchorX - Fl::event_x(), oy = anchorY - Fl::event_y();
    fl_cursor(FL_CURSOR_MOVE);
    const int dw = displayImage->w(), dh = displayImage->h();
    if (w() < dw) scrollX = Clamp(ox, 0, dw - w());
    if (h() < dh) scrollY = Clamp(oy, 0, dh - h());
    redraw();
    if (listener) listener->OnPanning(ox, oy);
  }
}

void Fl_ImageViewer::release() {
  if (measuring) {
    if (listener) listener->OnMeasure(markX, markY, Fl::event_x(), Fl::event_y(), true);
  } else if (panning) {
    panning = false;
  }
}

void Fl_ImageViewer::readout() {
  measuring = false;
  if (!sourceImage) return;
  const int px = ReadoutPixel(Fl::event_x() - x(), scrollX, zoom, sourceImage->w());
  const int py = ReadoutPixel(Fl::event_y() - y(), scrollY, zoom, sourceImage->h());
  crossVisible = true;
  markX = Fl::event_x();
  markY = Fl::event_y();
  redraw();
  if (listener) listener->OnRightClick(px, py);
}

int Fl_ImageViewer::key() {
  const int k = Fl::event_key();
  const int state = Fl::event_state();
  const bool ctrl = (state & FL_CTRL) != 0;
  switch (k) {
    case FL_Page_Up: case FL_Page_Down:
      if (!ctrl && listener && listener->OnPageKey(k == FL_Page_Down ? 1 : -1)) return 1;
      [[fallthrough]];
    case FL_Left: case FL_Right: case FL_Up: case FL_Down: case FL_Home: case FL_End: case ' ':
      if (displayImage && scrollKey(k, ctrl)) redraw();
      return 1;
    case 'c':
      if (displayImage && ctrl) copyToClipboard((state & FL_SHIFT) != 0);
      return 1;
    default:
      if (listener)
        listener->OnKeyPressed(k & 0xff, state & FL_SHIFT, state & FL_CTRL, state & FL_ALT);
      // Left unused, Escape still reaches the window (close) and Alt combinations the export
      // menu's shortcuts; the toolkit offers a key to them only when the focus declines it.
      return (k == FL_Escape || (state & FL_ALT)) ? 0 : 1;
  }
}

bool Fl_ImageViewer::scrollKey(int k, bool ctrl) {
  const int W = w(), H = h();
  const int dw = displayImage->w(), dh = displayImage->h();
  const bool wider = dw > W, taller = dh > H;
  const int stepX = W / 10 ? W / 10 : 10;
  const int stepY = H / 10 ? H / 10 : 10;
  const int oldX = scrollX, oldY = scrollY;
  switch (k) {
    case FL_Left: scrollX = ArrowBack(scrollX, wider, stepX, ctrl); break;
    case FL_Right: scrollX = ArrowForward(scrollX, wider, stepX, W, dw, ctrl); break;
    case FL_Up: scrollY = ArrowBack(scrollY, taller, stepY, ctrl); break;
    case FL_Down: scrollY = ArrowForward(scrollY, taller, stepY, H, dh, ctrl); break;
    case FL_Page_Up:
      scrollY = ctrl ? 0 : std::max(scrollY - H, 0);
      break;
    case FL_Page_Down:
      scrollY = ctrl ? MaxOffset(dh, H) : std::max(std::min(scrollY + H, dh - H), 0);
      break;
    case FL_Home:
      if (!taller) break;
      if (scrollY > 0) scrollY = 0;
      else if (scrollX > 0) scrollX = 0;
      break;
    case FL_End:
      if (!taller) break;
      if (scrollY + H < dh) scrollY = dh - H;
      else if (wider && scrollX + W < dw) scrollX = dw - W;
      break;
    case ' ':
      if (taller && wider) {
        scrollX = (dw - W) / 2;
        scrollY = (dh - H) / 2;
      }
      break;
  }
  return scrollX != oldX || scrollY != oldY;
}

void Fl_ImageViewer::copyToClipboard(bool whole) {
  // The toolkit's copy surface is made against a shown window; without one there is no
  // display connection to put a picture on the clipboard with.
  if (!Fl::first_window()) return;
  const int dw = displayImage->w(), dh = displayImage->h();
  int cw = dw, ch = dh, ox = 0, oy = 0;
  if (!whole) {
    if (w() <= dw) { cw = w(); ox = scrollX; }
    if (h() <= dh) { ch = h(); oy = scrollY; }
  }
  // The toolkit places the recorded picture on the clipboard when the surface is destroyed.
  Fl_Copy_Surface* surface = new Fl_Copy_Surface(cw, ch);
  surface->set_current();
  const Fl_Color previous = fl_color();
  fl_color(FL_BLACK);
  fl_rectf(0, 0, cw, ch);
  drawDisplayPart(0, 0, cw, ch, ox, oy);
  fl_color(previous);
  delete surface;
  Fl_Display_Device::display_device()->set_current();
  if (listener) listener->OnClipboardCopied();
}

int Fl_ImageViewer::paste() {
  if (!listener) return 0;
  const char* text = Fl::event_text();
  char* copy = strdup(text ? text : "");
  if (copy) {
    listener->OnDropFile(copy);
    free(copy);
  }
  fl_cursor(FL_CURSOR_CROSS);
  return 1;
}
