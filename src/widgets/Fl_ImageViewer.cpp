/*
 * Shows an image at a chosen zoom in a scrollable box, cutting the scaled picture into tiles that
 * worker threads compute while the UI thread draws what it already has. rerender() replaces the
 * view, which describes one scaled picture; schedule() hands the renderer the missing tiles in
 * order of need, and finished ones return through TilesReady() to takeTiles(), which caches them
 * and damages their part of the window. Until then preview() fills the gaps from the last screen
 * content or the source. dropView() must run before the source, the view or the offsets are
 * replaced, and schedule() after the view or an offset changes.
 */
#include "Fl_ImageViewer.h"

#include "Imaging.h"

#include "ResizeEngine.h"

#include <FL/Fl_Copy_Surface.H>
#include <FL/Fl_Device.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace {

// FLTK labels keep the pointer instead of copying the text, so it needs static storage.
// takeSource() removes the label with the first image.
const char kPlaceholder[] = "Drag drop RAW & DCM file to here";
const Fl_Color kMeasureColor = 0xff666600;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Arrow keys along one axis; they act only where the image is larger than the view.
int ArrowBack(int offset, bool larger, int step, bool ctrl) {
  if (!larger || offset <= 0) return offset;
  return ctrl ? 0 : std::max(offset - step, 0);
}

// The last step is shortened to end at the edge: with a display of 1000, a view of 300 and a step
// of 30, offset 690 goes to 700 and stays there.
int ArrowForward(int offset, bool larger, int step, int view, int display, bool ctrl) {
  if (!larger || offset + view >= display) return offset;
  return ctrl ? display - view : std::min(offset + step, display - view);
}

}  // namespace

namespace ImageViewerMath {

// The longer side gets 150 pixels and the other keeps the proportion: 4000 × 2000 gives 150 × 75.
// An image of 0 × 0 takes the first branch, where the width is tested before the division.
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
  // rw and rh are the visible shares of the picture. Half a picture in a navigator 150 wide gives
  // an inner frame of 73; a share of 1 or more is cut to 148, so the frame stays within the outer
  // one.
  r.innerW = (int)((float)navW * rw - 2.0);
  r.innerH = (int)((float)navH * rh - 2.0);
  if (r.innerW >= navW - 1) r.innerW = navW - 2;
  if (r.innerH >= navH - 1) r.innerH = navH - 2;
  r.innerX = r.x + 1 + (int)((float)scrollX / (float)displayW * (float)(navW + 2));
  r.innerY = r.y + 1 + (int)((float)scrollY / (float)displayH * (float)(navH + 2));
  // Keeps the inner frame off the right border at full scroll. With a width of 73 and half the
  // picture scrolled away, the line above gives right - 73; this moves it to right - 74, one pixel
  // inside the outer frame.
  if (r.innerX > right - r.innerW - 2) r.innerX = right - r.innerW - 1;
  if (r.innerY > bottom - r.innerH - 2) r.innerY = bottom - r.innerH - 1;
  return r;
}

// Maps a pointer offset in the widget to a source pixel: offset 100 with scroll 50 at zoom 2 is
// pixel 75. Offsets left of or above the widget count as its edge, and rounding past the end is
// held at the last pixel: with 512 pixels at zoom 2, position 1023 rounds to 512 and gives 511.
int ReadoutPixel(int offset, int scroll, float zoom, int sourceSize) {
  double v = std::round((double)(std::max(offset, 0) + scroll) / (double)zoom);
  // Also catches a zero zoom (infinite or NaN quotient) before the conversion to int.
  if (!(v > 0.0)) return 0;
  if (v > (double)(sourceSize - 1)) return std::max(sourceSize - 1, 0);
  return (int)v;
}

bool ClipboardCarries(int width, int height, long maxRequestBytes) {
  if (width <= 0 || height <= 0 || width > kClipboardMaxSide || height > kClipboardMaxSide)
    return false;
  // Rows take 3 bytes per pixel, rounded up to a multiple of 4: a width of 101 needs 303 bytes and
  // counts as 304. The 64-bit type keeps the product with the height from overflowing before the
  // comparison.
  const long long rowBytes = ((long long)width * 3 + 3) / 4 * 4;
  return 54 + rowBytes * height + kClipboardRequestOverhead <= maxRequestBytes;
}

}  // namespace ImageViewerMath

using namespace ImageViewerMath;

namespace {

// Tiles the cache keeps at least, beside those in view and around it.
constexpr std::size_t kMinCachedTiles = 256;

// The row fills the upper 32 bits and the column the lower, so different tiles get different keys.
// The key says nothing of the scale, which is why the cache has to be emptied with its view.
std::uint64_t Key(TileIndex t) { return std::uint64_t(t.ty) << 32 | t.tx; }

// The viewers by id, so that a wake-up call that arrives after its viewer went finds nothing
// (UI thread only).
std::map<std::uintptr_t, Fl_ImageViewer*>& Viewers() {
  static std::map<std::uintptr_t, Fl_ImageViewer*> viewers;
  return viewers;
}
// Counts up and is not handed back when a viewer goes, so a late wake-up cannot reach a newer
// viewer, as it could if it carried an address that has been reused.
std::uintptr_t nextViewerId = 1;

// Nearest-pixel lookup of one direction: for each of `count` display pixels from `first`, the
// pixel of a line of `to` pixels whose centre is nearest that of the display pixel in a line
// of `from` pixels, minus `base`; -1 outside 0 .. limit - 1 after the subtraction.
std::vector<int> NearestPixels(int first, int count, std::int64_t from, std::int64_t to, int base,
                               int limit) {
  std::vector<int> out(count);
  for (int i = 0; i < count; ++i) {
    // Pixel centres lie at i + 0.5; doubling both sides keeps this in whole numbers. From 1000
    // display pixels to 500 source pixels, pixel 7 gives 15 * 500 / 2000 = 3. The 64-bit operands
    // leave room for the product at large zooms.
    const std::int64_t p = ((2 * std::int64_t(first + i) + 1) * to) / (2 * from) - base;
    out[i] = p >= 0 && p < limit ? static_cast<int>(p) : -1;
  }
  return out;
}

}  // namespace

long Fl_ImageViewer::clipboardrequestbytes() {
  if (!fl_display) return 0;
  // Both counts are in 4-byte units; the first is 0 without the big-requests extension.
  const long units = XExtendedMaxRequestSize(fl_display);
  return (units > 0 ? units : XMaxRequestSize(fl_display)) * 4;
}

Fl_ImageViewer::Fl_ImageViewer(int x, int y, int w, int h)
    : Fl_Box(x, y, w, h, kPlaceholder), id(nextViewerId++) {
  box(FL_NO_BOX);
  color(FL_BLACK);
  labelcolor(FL_WHITE);
  Viewers()[id] = this;
  // A wake-up that finds the ring full is retried, not dropped, since finished tiles are collected
  // just when one arrives.
  renderer = std::make_unique<TileRenderer>(
      [this] {
        // The toolkit's ring of wake-up calls may be full while the UI thread is busy; it
        // drains, unless the viewer is going.
        while (Fl::awake(TilesReady, reinterpret_cast<void*>(id)) != 0) {
          if (closing) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      },
      TileRenderer::AvailableProcessors());
}

Fl_ImageViewer::~Fl_ImageViewer() {
  // Has to come before the join. A worker may be waiting for room in the wake-up ring, which the
  // UI thread drains; that thread is about to block here, so without the flag both would wait for
  // ever.
  closing = true;
  renderer.reset();  // the workers are joined before anything they use goes
  Viewers().erase(id);
  free(measureText);
}

void Fl_ImageViewer::image(const Fl_RGB_Image* img) {
  if (!img || img->w() <= 0 || img->h() <= 0 || img->d() <= 0 || img->count() < 1 ||
      !img->data()[0])
    return;
  const std::size_t rowBytes = std::size_t(img->w()) * img->d();
  // A line size of 0 means packed rows in FLTK. Otherwise rows may carry padding: 100 pixels of 3
  // bytes with a line size of 304 are copied as 300 bytes each, since the renderer's source has no
  // stride of its own.
  const std::size_t stride = img->ld() ? std::size_t(img->ld()) : rowBytes;
  const auto* first = reinterpret_cast<const std::uint8_t*>(img->data()[0]);
  // Copy before dropping, so that handing back image() itself stays safe.
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(rowBytes * img->h());
  } catch (const std::bad_alloc&) {
    // Running out of memory leaves the viewer empty instead of showing the old picture as if it
    // were the new one.
    unloadimage();
    return;
  }
  for (int y = 0; y < img->h(); ++y)
    std::memcpy(bytes.data() + y * rowBytes, first + y * stride, rowBytes);
  takeSource(std::move(bytes), img->w(), img->h(), img->d());
}

// Takes over a buffer of one byte per pixel and gives one back for reuse. If the size does not
// match w × h, the caller gets its own buffer back and the viewer is unchanged; otherwise it gets
// the former source, or an empty vector when there was none or a worker still reads it.
std::vector<std::uint8_t> Fl_ImageViewer::image(std::vector<std::uint8_t>&& gray, int w, int h) {
  if (w <= 0 || h <= 0 || gray.size() != std::size_t(w) * std::size_t(h)) return std::move(gray);
  return takeSource(std::move(gray), w, h, 1);
}

std::vector<std::uint8_t> Fl_ImageViewer::takeSource(std::vector<std::uint8_t>&& bytes, int w,
                                                     int h, int d) {
  // The picture on screen stands in for the new one's tiles only when it shows the same
  // pixels (a new level window, say), not another image.
  const bool samePlace =
      sourceImage && sourceImage->w() == w && sourceImage->h() == h && sourceImage->d() == d;
  // Comes first because the snapshot of the screen may be composed from the old source bytes.
  // Afterwards there is no view, so the new picture appears once rerender() has built one, through
  // scale() or fitwidth() for instance.
  dropView();
  if (!samePlace) previous = Snapshot();
  sourceImage.reset();
  // Once the view is gone, only workers still finishing an abandoned tile may share it.
  std::vector<std::uint8_t> recycled;
  if (sourceBytes && sourceBytes.use_count() == 1) recycled = std::move(*sourceBytes);
  sourceBytes = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  // Fl_RGB_Image borrows these bytes without copying them. The image is therefore dropped before
  // its bytes and made after the new ones are in place.
  sourceImage = std::make_unique<Fl_RGB_Image>(sourceBytes->data(), w, h, d);
  label(nullptr);
  NavigatorSize(w, h, &navW, &navH);
  redraw();
  return recycled;
}

void Fl_ImageViewer::unloadimage() {
  dropView();
  previous = Snapshot();
  // A copy still waiting for tiles is given up without a word to the listener. No redraw is
  // requested here either.
  pendingCopy = Copy::kNone;
  sourceImage.reset();
  sourceBytes.reset();
}

bool Fl_ImageViewer::startworkers() { return renderer->start(); }

void Fl_ImageViewer::dropView() {
  if (view) {
    // What is on screen now stands in for the tiles of the next display image.
    const Rect r = visibleRect();
    if (r.x1 > r.x0 && r.y1 > r.y0) {
      // compose() fills tiles that are not computed yet with previews, so the snapshot has no
      // holes even when the zoom changes again in mid-computation.
      previous.pixels = compose(r);
      previous.x = r.x0;
      previous.y = r.y0;
      previous.w = r.x1 - r.x0;
      previous.h = r.y1 - r.y0;
      previous.displayW = static_cast<int>(view->dstW);
      previous.displayH = static_cast<int>(view->dstH);
    }
  }
  renderer->want(nullptr, {});
  {
    // imgw() and imgh() take this lock, and so does the assignment in rerender(). The other
    // methods read the view without it, so they belong on the thread that replaces it.
    std::lock_guard<std::mutex> lock(viewMutex);
    view.reset();
  }
  // Both lists go by tile position alone. Kept tiles would be drawn as parts of the next scale,
  // and a kept request list could make schedule() think the new view's tiles had already been
  // asked for.
  tiles.clear();
  wanted.clear();
}

void Fl_ImageViewer::scale(float s) { rerender(ZoomSource::Given, s); }

void Fl_ImageViewer::fitwidth() { rerender(ZoomSource::FitWidth, 0.0f); }

// With apply false the method is just stored, and the next rerender() uses it.
void Fl_ImageViewer::resizemethod(int m, bool apply) {
  if (m > 3 || m == method) return;
  method = m;
  if (apply) rerender(ZoomSource::Unchanged, 0.0f);
}

int Fl_ImageViewer::imgw() const {
  std::lock_guard<std::mutex> lock(viewMutex);
  return view ? static_cast<int>(view->dstW) : 0;
}

int Fl_ImageViewer::imgh() const {
  std::lock_guard<std::mutex> lock(viewMutex);
  return view ? static_cast<int>(view->dstH) : 0;
}

void Fl_ImageViewer::measuretext(const char* text) {
  // The caption is a copy from strdup, so the caller may pass a temporary; null removes it.
  free(measureText);
  measureText = text ? strdup(text) : nullptr;
}

void Fl_ImageViewer::clearMeasure() {
  measuring = false;
  free(measureText);
  measureText = nullptr;
}

void Fl_ImageViewer::rerender(ZoomSource zoomSource, float s) {
  // Without an image or running workers nothing is touched, so the old view stays up. The busy
  // flag turns away a nested call and makes draw() leave the view alone meanwhile.
  if (!sourceImage || busy || !startworkers()) return;
  busy = true;

  // Once the user has scrolled, the source point at the widget centre stays there.
  bool keepCentre = false;
  float relX = 0.0f, relY = 0.0f;
  if (view) {
    keepCentre = scrollX > 0 || scrollY > 0;
    if (keepCentre) {
      // The widget's centre is kept as a fraction of the old picture. In a widget 400 wide, scroll
      // 300 of 1000 gives (200 + 300) / 1000 = 0.5; at a new width of 2000 the scroll becomes 1000
      // - 200 = 800.
      relX = (float)(w() / 2 + scrollX) / (float)view->dstW;
      relY = (float)(h() / 2 + scrollY) / (float)view->dstH;
    }
  }
  // Sits between two needs: the fractions above read the old view, and the snapshot taken here
  // depends on scroll offsets that are changed further down.
  dropView();

  if (zoomSource == ZoomSource::Given) zoom = s;
  else if (zoomSource == ZoomSource::FitWidth) zoom = (float)w() / (float)sourceImage->w();

  const int newW = DisplaySize(sourceImage->w(), zoom), newH = DisplaySize(sourceImage->h(), zoom);
  // The filter is made just to learn whether the method has one and is destroyed at once; the view
  // carries the method's number. If it has none, or a side comes out as 0, there is no view and
  // the widget shows its background.
  if (newW > 0 && newH > 0 && std::unique_ptr<GenericFilter>(CreateResizeFilter(method))) {
    auto next = std::make_shared<TileView>();
    next->source = sourceBytes;
    next->srcW = static_cast<std::uint32_t>(sourceImage->w());
    next->srcH = static_cast<std::uint32_t>(sourceImage->h());
    next->channels = static_cast<std::uint32_t>(sourceImage->d());
    next->kernel = static_cast<ResizeKernel>(method);
    next->dstW = static_cast<std::uint32_t>(newW);
    next->dstH = static_cast<std::uint32_t>(newH);
    std::lock_guard<std::mutex> lock(viewMutex);
    view = std::move(next);
  }

  crossVisible = false;
  if (measuring) clearMeasure();

  if (view) {
    if (scrollX != 0 || scrollY != 0) {
      if (keepCentre) {
        scrollX = std::max(0, (int)((float)newW * relX - (float)(w() / 2)));
        scrollY = std::max(0, (int)((float)newH * relY - (float)(h() / 2)));
      }
      // Offsets are brought back into the new picture even when the centre was kept, since a
      // smaller zoom can put that centre closer to an edge than half a widget.
      if (w() > newW) scrollX = 0;
      else if (scrollX + w() > newW) scrollX = newW - w();
      if (newH < h()) scrollY = 0;
      else if (scrollY + h() > newH) scrollY = newH - h();
    }
    // The drag anchor was computed from the old offsets; going on with it would make the picture
    // jump at the next pointer move.
    panning = false;
  }

  // Cleared before the listener is called, so that a zoom change made from OnZoomChanged() is
  // carried out instead of ignored.
  busy = false;
  frameReported = false;
  schedule();
  redraw();
  if (listener) listener->OnZoomChanged(zoom);
  frameChanged();
}

// The part on show, in pixels of the scaled picture, with x1 and y1 exclusive. A widget of 400 ×
// 300 at scroll (100, 0) over a picture of 450 × 1000 gives x 100 to 450 and y 0 to 300. Callers
// must check for an empty result before asking for tiles.
Fl_ImageViewer::Rect Fl_ImageViewer::visibleRect() const {
  if (!view) return {0, 0, 0, 0};
  const int dw = static_cast<int>(view->dstW), dh = static_cast<int>(view->dstH);
  const int x0 = Clamp(scrollX, 0, dw), y0 = Clamp(scrollY, 0, dh);
  return {x0, y0, std::min(dw, x0 + std::max(w(), 0)), std::min(dh, y0 + std::max(h(), 0))};
}

// Gives the inclusive range of tiles that touch r, widened by margin tiles and cut to the grid.
// Needs a view and a rectangle that is not empty. As x1 is exclusive, 1 is taken off first: with a
// side of 100, x 100 to 200 is tile 1 alone.
void Fl_ImageViewer::tileRange(const Rect& r, int margin, TileIndex* first,
                               TileIndex* last) const {
  const int side = static_cast<int>(kTileSide);
  const int columns = static_cast<int>(view->columns()), rows = static_cast<int>(view->rows());
  first->tx = static_cast<std::uint32_t>(std::max(0, r.x0 / side - margin));
  first->ty = static_cast<std::uint32_t>(std::max(0, r.y0 / side - margin));
  last->tx = static_cast<std::uint32_t>(std::min(columns - 1, (r.x1 - 1) / side + margin));
  last->ty = static_cast<std::uint32_t>(std::min(rows - 1, (r.y1 - 1) / side + margin));
}

void Fl_ImageViewer::schedule() {
  std::vector<TileIndex> next;
  const Rect r = visibleRect();
  if (view && r.x1 > r.x0 && r.y1 > r.y0) {
    const auto missing = [&](TileIndex t) {
      const auto found = tiles.find(Key(t));
      return found == tiles.end() || !found->second.final;
    };
    // In view first, from the centre out; then the ring of tiles around the view.
    TileIndex a, b, ma, mb;
    tileRange(r, 0, &a, &b);
    tileRange(r, 1, &ma, &mb);
    const std::int64_t cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
    // Squared distance from a tile's centre to the centre of the visible part; the order is the
    // same as with the root.
    const auto distance = [&](TileIndex t) {
      const std::int64_t dx = std::int64_t(t.tx) * kTileSide + kTileSide / 2 - cx;
      const std::int64_t dy = std::int64_t(t.ty) * kTileSide + kTileSide / 2 - cy;
      return dx * dx + dy * dy;
    };
    std::vector<TileIndex> ring;
    // Tiles in view and around it get a new time stamp at each call, whether computed or not, and
    // evict() spares those bearing the current one.
    const std::uint64_t now = ++useClock;
    for (std::uint32_t ty = ma.ty; ty <= mb.ty; ++ty)
      for (std::uint32_t tx = ma.tx; tx <= mb.tx; ++tx) {
        const TileIndex t{tx, ty};
        const auto found = tiles.find(Key(t));
        if (found != tiles.end()) found->second.used = now;
        if (!missing(t)) continue;
        const bool inView = tx >= a.tx && tx <= b.tx && ty >= a.ty && ty <= b.ty;
        (inView ? next : ring).push_back(t);
      }
    // Scrolling onto tiles that are not ready opens a new frame, so OnFrameReady() is due again
    // once they arrive.
    if (!next.empty()) frameReported = false;
    std::sort(next.begin(), next.end(),
              [&](TileIndex p, TileIndex q) { return distance(p) < distance(q); });
    next.insert(next.end(), ring.begin(), ring.end());
    // A copy of the whole image needs each of its tiles, but they queue behind the visible ones so
    // that the screen is served first. Tiles inside the ring are left out here because the loop
    // above has dealt with them.
    if (pendingCopy == Copy::kWhole)
      for (std::uint32_t ty = 0; ty < view->rows(); ++ty)
        for (std::uint32_t tx = 0; tx < view->columns(); ++tx)
          if ((tx < ma.tx || tx > mb.tx || ty < ma.ty || ty > mb.ty) && missing({tx, ty}))
            next.push_back({tx, ty});
  }
  // draw() calls this on each repaint, so an unchanged list must not disturb the workers. A new
  // view with the same tile numbers still gets through, because dropView() empties the old list.
  if (next == wanted) return;
  wanted = next;
  renderer->want(view, wanted);
}

bool Fl_ImageViewer::framecomplete() const {
  const Rect r = visibleRect();
  // Nothing on show counts as complete, so the listener is not left waiting for a frame that has
  // no tiles.
  if (!view || r.x1 <= r.x0 || r.y1 <= r.y0) return true;
  TileIndex a, b;
  tileRange(r, 0, &a, &b);
  for (std::uint32_t ty = a.ty; ty <= b.ty; ++ty)
    for (std::uint32_t tx = a.tx; tx <= b.tx; ++tx) {
      const auto found = tiles.find(Key({tx, ty}));
      if (found == tiles.end() || !found->second.final) return false;
    }
  return true;
}

const Fl_ImageViewer::CachedTile& Fl_ImageViewer::tile(TileIndex index) {
  CachedTile& cached = tiles[Key(index)];
  // Empty pixels mean that the lookup has just created the entry. It gets a preview but is not
  // marked final, so schedule() goes on asking for the computed tile.
  if (cached.pixels.empty()) {
    preview(index, &cached.pixels);
    cached.used = useClock;
  }
  return cached;
}

void Fl_ImageViewer::preview(TileIndex index, std::vector<std::uint8_t>* pixels) const {
  const RegionResampler::Region r = view->tileRegion(index.tx, index.ty);
  const int w = static_cast<int>(r.x1 - r.x0), h = static_cast<int>(r.y1 - r.y0);
  const std::size_t channels = view->channels;
  pixels->resize(std::size_t(w) * h * channels);
  // Each pixel from the previous picture where it shows this place, else from the source.
  const bool fromPrevious = !previous.pixels.empty();
  // The lookup goes through the old scaled picture and then into the part of it that was saved.
  // With an old width of 1000 and a snapshot from x 300, new pixel 1000 of 2000 maps to old pixel
  // 500 and snapshot column 200. A limit of 0 turns all entries to -1, and the source is used
  // throughout.
  const std::vector<int> oldX = NearestPixels(r.x0, w, view->dstW, previous.displayW, previous.x,
                                              fromPrevious ? previous.w : 0);
  const std::vector<int> oldY = NearestPixels(r.y0, h, view->dstH, previous.displayH, previous.y,
                                              fromPrevious ? previous.h : 0);
  const std::vector<int> srcX = NearestPixels(r.x0, w, view->dstW, view->srcW, 0, view->srcW);
  const std::vector<int> srcY = NearestPixels(r.y0, h, view->dstH, view->srcH, 0, view->srcH);
  const std::uint8_t* source = view->source->data();
  const std::size_t sourceStride = std::size_t(view->srcW) * channels;
  const std::size_t previousStride = std::size_t(previous.w) * channels;
  std::uint8_t* out = pixels->data();
  for (int j = 0; j < h; ++j) {
    const std::uint8_t* sourceRow = source + std::size_t(std::max(srcY[j], 0)) * sourceStride;
    const std::uint8_t* previousRow =
        oldY[j] >= 0 ? previous.pixels.data() + std::size_t(oldY[j]) * previousStride : nullptr;
    for (int i = 0; i < w; ++i, out += channels) {
      const std::uint8_t* from =
          previousRow && oldX[i] >= 0 ? previousRow + std::size_t(oldX[i]) * channels
                                      : sourceRow + std::size_t(std::max(srcX[i], 0)) * channels;
      std::memcpy(out, from, channels);
    }
  }
}

// Copies r, which must lie inside the view and not be empty, into one buffer without row padding.
// It is not const because tile() may add previews to the cache.
std::vector<std::uint8_t> Fl_ImageViewer::compose(const Rect& r) {
  const std::size_t channels = view->channels;
  const std::size_t rowBytes = std::size_t(r.x1 - r.x0) * channels;
  std::vector<std::uint8_t> out(rowBytes * (r.y1 - r.y0));
  TileIndex a, b;
  tileRange(r, 0, &a, &b);
  for (std::uint32_t ty = a.ty; ty <= b.ty; ++ty)
    for (std::uint32_t tx = a.tx; tx <= b.tx; ++tx) {
      const RegionResampler::Region t = view->tileRegion(tx, ty);
      const CachedTile& cached = tile({tx, ty});
      // Each tile contributes just its overlap with r. Rows are found from the tile's own corner
      // when reading and from that of r when writing.
      const int x0 = std::max<int>(t.x0, r.x0), x1 = std::min<int>(t.x1, r.x1);
      const int y0 = std::max<int>(t.y0, r.y0), y1 = std::min<int>(t.y1, r.y1);
      const std::size_t tileStride = std::size_t(t.x1 - t.x0) * channels;
      for (int y = y0; y < y1; ++y)
        std::memcpy(out.data() + std::size_t(y - r.y0) * rowBytes + (x0 - r.x0) * channels,
                    cached.pixels.data() + std::size_t(y - t.y0) * tileStride +
                        (x0 - t.x0) * channels,
                    std::size_t(x1 - x0) * channels);
    }
  return out;
}

void Fl_ImageViewer::evict() {
  std::size_t limit = std::max(kMinCachedTiles, 2 * wanted.size());
  // A whole copy is made in one go from computed tiles, so they must all be in the cache together.
  // With a smaller limit early ones would be dropped while later ones came in, and the copy might
  // not get done.
  if (pendingCopy == Copy::kWhole && view)
    limit = std::max<std::size_t>(limit, std::size_t(view->columns()) * view->rows());
  if (tiles.size() <= limit) return;
  // The least recently needed go first; those in view and around it were needed last.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> byUse;
  for (const auto& entry : tiles) byUse.push_back({entry.second.used, entry.first});
  std::sort(byUse.begin(), byUse.end());
  // Entries with the current stamp survive even when that leaves the cache above the limit.
  for (std::size_t i = 0; tiles.size() > limit && i < byUse.size(); ++i)
    if (byUse[i].first != useClock) tiles.erase(byUse[i].second);
}

void Fl_ImageViewer::TilesReady(void* id) {
  const auto found = Viewers().find(reinterpret_cast<std::uintptr_t>(id));
  if (found != Viewers().end()) found->second->takeTiles();
}

void Fl_ImageViewer::takeTiles() {
  std::vector<FinishedTile> done = renderer->collect();
  const Rect r = visibleRect();
  for (FinishedTile& finished : done) {
    // A worker may deliver a tile of a view that has since been dropped. Its index can exist in
    // the present view as well, where it stands for other pixels.
    if (finished.view != view) continue;
    CachedTile& cached = tiles[Key(finished.index)];
    cached.pixels = std::move(finished.pixels);
    cached.final = true;
    // Counts as needed now, so the eviction below does not throw away what has just been computed.
    cached.used = useClock;
    // Only the tile's own part of the window is drawn again.
    const RegionResampler::Region t = view->tileRegion(finished.index.tx, finished.index.ty);
    const int x0 = std::max<int>(t.x0, r.x0), x1 = std::min<int>(t.x1, r.x1);
    const int y0 = std::max<int>(t.y0, r.y0), y1 = std::min<int>(t.y1, r.y1);
    if (x1 > x0 && y1 > y0)
      damage(FL_DAMAGE_USER1, x() + x0 - scrollX, y() + y0 - scrollY, x1 - x0, y1 - y0);
  }
  evict();
  frameChanged();
}

void Fl_ImageViewer::frameChanged() {
  if (pendingCopy != Copy::kNone) finishCopy();
  if (!frameReported && framecomplete()) {
    // Set before the call: if the listener changes the zoom from inside it, rerender() clears the
    // flag for the new frame, and setting it afterwards would suppress that frame's report.
    frameReported = true;
    if (listener) listener->OnFrameReady();
  }
}

// Draws the part of the scaled picture that starts at (srcX, srcY) with its corner at (X, Y);
// draw() uses it for the window and finishCopy() for the clipboard. A negative start moves the
// target instead: srcX -10 with X 0 and W 100 becomes source 0, X 10 and W 90.
void Fl_ImageViewer::drawDisplayPart(int X, int Y, int W, int H, int srcX, int srcY) {
  if (srcX < 0) { W += srcX; X -= srcX; srcX = 0; }
  if (srcY < 0) { H += srcY; Y -= srcY; srcY = 0; }
  W = std::min<int>(W, static_cast<int>(view->dstW) - srcX);
  H = std::min<int>(H, static_cast<int>(view->dstH) - srcY);
  if (W <= 0 || H <= 0) return;
  const int channels = static_cast<int>(view->channels);
  const Rect r{srcX, srcY, srcX + W, srcY + H};
  TileIndex a, b;
  tileRange(r, 0, &a, &b);
  // Only the visible rectangle travels to the surface, tile by tile, so a redraw costs the
  // same at any zoom; tiles outside the part being redrawn are skipped.
  for (std::uint32_t ty = a.ty; ty <= b.ty; ++ty)
    for (std::uint32_t tx = a.tx; tx <= b.tx; ++tx) {
      const RegionResampler::Region t = view->tileRegion(tx, ty);
      const int x0 = std::max<int>(t.x0, r.x0), x1 = std::min<int>(t.x1, r.x1);
      const int y0 = std::max<int>(t.y0, r.y0), y1 = std::min<int>(t.y1, r.y1);
      const int sx = X + x0 - srcX, sy = Y + y0 - srcY;
      // The test comes before tile(), so no preview is built for a tile outside the damaged part.
      if (!fl_not_clipped(sx, sy, x1 - x0, y1 - y0)) continue;
      const CachedTile& cached = tile({tx, ty});
      const int stride = static_cast<int>(t.x1 - t.x0) * channels;
      // Points at the first wanted pixel inside the tile, while the stride stays that of the full
      // tile row.
      const uchar* first =
          cached.pixels.data() + std::size_t(y0 - t.y0) * stride + (x0 - t.x0) * channels;
      if (channels == 4) {
        // Pictures with alpha are blended by the toolkit's image drawing.
        Fl_RGB_Image part(first, x1 - x0, y1 - y0, 4, stride);
        part.draw(sx, sy);
      } else {
        // A gray byte g becomes the colour (g, g, g) on its way to the surface.
        fl_draw_image(first, sx, sy, x1 - x0, y1 - y0, channels, stride);
      }
    }
}

void Fl_ImageViewer::draw() {
  fl_push_clip(x(), y(), w(), h());
  const Fl_Color previousColor = fl_color();
  fl_color(color());
  fl_rectf(x(), y(), w(), h());

  if (view && !busy) {
    // Brings the request list up to date and starts a new use stamp before the tiles are drawn.
    schedule();
    drawDisplayPart(x(), y(), w(), h(), scrollX, scrollY);
    const float rw = (float)w() / (float)view->dstW;
    const float rh = (float)h() / (float)view->dstH;
    // One axis larger than the widget is enough, since scrolling is then possible.
    navVisible = rw < 1.0f || rh < 1.0f;
    if (navVisible) {
      const NavigatorRect r = PlaceNavigator(x() + w(), y() + h(), navW, navH, rw, rh, scrollX,
                                             scrollY, view->dstW, view->dstH);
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

  // With FL_NO_BOX the base draws no frame or background over the picture, just the label, which
  // is the placeholder until an image arrives.
  Fl_Box::draw();
  fl_color(previousColor);
  fl_pop_clip();
}

void Fl_ImageViewer::drawMeasure() const {
  fl_color(FL_FOREGROUND_COLOR);
  // A wide line under a thin one gives the measure an edge that sets it apart from the picture.
  fl_line_style(FL_SOLID, 4);
  fl_line(markX, markY, endX, endY);
  fl_color(kMeasureColor);
  fl_line_style(FL_SOLID, 1);
  fl_line(markX, markY, endX, endY);
  // FLTK keeps the line style, so it is set back for whatever is drawn next.
  fl_line_style(0);

  if (!measureText || !*measureText) return;
  fl_font(FL_COURIER, 12);
  const int tx = std::min(markX, endX);
  const int ty = endY > markY ? endY + 20 : endY - 20;
  // The caption is one line; a trailing line break would show as a glyph.
  const int length = (int)strcspn(measureText, "\n");
  fl_color(FL_BLACK);
  // Eight black copies, each moved by one pixel, form an outline around the coloured text drawn
  // last.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) fl_draw(measureText, length, tx + dx, ty + dy);
  fl_color(kMeasureColor);
  fl_draw(measureText, length, tx, ty);
}

void Fl_ImageViewer::drawCrosshair() const {
  fl_color(crossColor);
  fl_line_style(FL_SOLID, 1);
  // The four arms stop one pixel short of the mark, so the picked pixel itself stays visible.
  fl_line(markX, y(), markX, markY - 1);
  fl_line(markX, markY + 1, markX, y() + h());
  fl_line(x(), markY, markX - 1, markY);
  fl_line(markX + 1, markY, x() + w(), markY);
  fl_line_style(0);
}

void Fl_ImageViewer::resize(int X, int Y, int W, int H) {
  Fl_Box::resize(X, Y, W, H);
  if (!view) return;
  // An image that now fits returns to offset 0 as well: a kept offset would hide its left or
  // top part with nothing to scroll back by.
  scrollX = Clamp(scrollX, 0, MaxOffset(imgw(), W));
  scrollY = Clamp(scrollY, 0, MaxOffset(imgh(), H));
  // A larger widget may uncover tiles nobody has asked for. A smaller one may no longer show the
  // tiles it was waiting for, in which case frameChanged() reports the frame as ready.
  schedule();
  frameChanged();
}

int Fl_ImageViewer::handle(int event) {
  const int base = Fl_Box::handle(event);
  switch (event) {
    case FL_PUSH:
      take_focus();
      if (Fl::event_button() == FL_LEFT_MOUSE) leftPush();
      // FLTK sends the drag and release events to the widget that accepted the push, so panning
      // and measuring depend on this 1.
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
    // Accepting the focus is what brings the key events here after take_focus().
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
    // A 1 accepts the drag; after the release FLTK delivers the dropped text as FL_PASTE, which
    // paste() passes on. Without a listener the drop is declined.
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
  // Shift starts a measure in place of a pan. It returns before the anchor is set, so the two
  // modes do not mix within one press.
  if (Fl::event_shift() && view) {
    markX = Fl::event_x();
    markY = Fl::event_y();
    measuring = true;
    return;
  }
  if (measuring) clearMeasure();
  // The anchor is the picture position under the pointer, and drag() keeps it there: a press at
  // 200 with scroll 100 gives 300, and moving to 150 gives scroll 150.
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
  } else if (panning && view) {
    const int ox = anchorX - Fl::event_x(), oy = anchorY - Fl::event_y();
    fl_cursor(FL_CURSOR_MOVE);
    const int dw = imgw(), dh = imgh();
    // An axis on which the picture fits keeps its offset.
    if (w() < dw) scrollX = Clamp(ox, 0, dw - w());
    if (h() < dh) scrollY = Clamp(oy, 0, dh - h());
    schedule();
    redraw();
    // The listener gets the offsets the pointer asked for, before clamping, so they may be
    // negative or beyond the edge.
    if (listener) listener->OnPanning(ox, oy);
  }
}

void Fl_ImageViewer::release() {
  // The measuring state outlives the release, so the line stays on screen until a plain left
  // press, a readout or a new rendering ends it.
  if (measuring) {
    if (listener) listener->OnMeasure(markX, markY, Fl::event_x(), Fl::event_y(), true);
  } else if (panning) {
    panning = false;
  }
}

void Fl_ImageViewer::readout() {
  // draw() prefers the measure to the crosshair, and both use the same mark, which is overwritten
  // below.
  measuring = false;
  if (!sourceImage) return;
  const int px = ReadoutPixel(Fl::event_x() - x(), scrollX, zoom, sourceImage->w());
  const int py = ReadoutPixel(Fl::event_y() - y(), scrollY, zoom, sourceImage->h());
  crossVisible = true;
  markX = Fl::event_x();
  markY = Fl::event_y();
  redraw();
  if (!listener) return;
  // The press is where the pointer is. The toolkit hands motion over only after the other
  // events that came with it, so the move that brought the pointer here may still be on its
  // way: whoever follows the pointer hears of this place first.
  listener->OnMouseMove(Fl::event_x(), Fl::event_y());
  listener->OnRightClick(px, py);
}

int Fl_ImageViewer::key() {
  const int k = Fl::event_key();
  const int state = Fl::event_state();
  const bool ctrl = (state & FL_CTRL) != 0;
  switch (k) {
    case FL_Page_Up: case FL_Page_Down:
      // The listener may take the page keys, for another use than scrolling; if it declines, or
      // with Ctrl held, they scroll the picture.
      if (!ctrl && listener && listener->OnPageKey(k == FL_Page_Down ? 1 : -1)) return 1;
      [[fallthrough]];
    case FL_Left: case FL_Right: case FL_Up: case FL_Down: case FL_Home: case FL_End: case ' ':
      if (view && scrollKey(k, ctrl)) {
        schedule();
        redraw();
      }
      // Used even when nothing moved: FLTK would otherwise take an unused arrow key as a request
      // to move the focus.
      return 1;
    case 'c':
      // With Shift the whole scaled picture is copied, without it the part on show. A plain c is
      // used up here and does not reach the listener.
      if (ctrl) copyToClipboard((state & FL_SHIFT) != 0);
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
  const int dw = imgw(), dh = imgh();
  const bool wider = dw > W, taller = dh > H;
  // A tenth of the widget, so 80 for a width of 800. Below 10 pixels the division gives 0, and the
  // step falls back to 10 so that the key still moves.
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
      // For a picture shorter than the widget dh - H is negative, and the outer max turns that
      // into 0.
      scrollY = ctrl ? MaxOffset(dh, H) : std::max(std::min(scrollY + H, dh - H), 0);
      break;
    case FL_Home:
      if (!taller) break;
      // The first press goes to the top and a second one, made there, to the left edge. End does
      // the same with the bottom and the right edge.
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
  // Tells key() whether anything moved, which saves a schedule and a redraw at the edges.
  return scrollX != oldX || scrollY != oldY;
}

Fl_ImageViewer::CopyArea Fl_ImageViewer::copyArea(bool whole) const {
  const int dw = imgw(), dh = imgh();
  CopyArea area{0, 0, dw, dh};
  // Decided per axis, so the margins around a small picture are not copied: a widget of 800 × 600
  // over a picture of 500 × 2000 gives 500 × 600, starting at the vertical scroll offset.
  if (!whole) {
    if (w() <= dw) { area.w = w(); area.x = scrollX; }
    if (h() <= dh) { area.h = h(); area.y = scrollY; }
  }
  return area;
}

void Fl_ImageViewer::copyToClipboard(bool whole) {
  // The toolkit's copy surface is made against a shown window; without one there is no
  // display connection to put a picture on the clipboard with.
  if (!Fl::first_window()) return;
  if (!view) {
    if (listener) listener->OnClipboardCopied(ClipboardCopy::NoImage, 0, 0);
    return;
  }
  // Beyond these bounds the toolkit claims the clipboard with nothing to give, or never
  // finishes drawing: refused before any tile is asked for.
  const CopyArea area = copyArea(whole);
  if (!ClipboardCarries(area.w, area.h, clipboardrequestbytes())) {
    if (listener) listener->OnClipboardCopied(ClipboardCopy::TooLarge, area.w, area.h);
    return;
  }
  // The copy is made once the tiles it needs are computed: at once when they are.
  pendingCopy = whole ? Copy::kWhole : Copy::kView;
  schedule();
  // When tiles are missing this returns with the copy still pending, and frameChanged() tries
  // again after each delivery.
  finishCopy();
}

void Fl_ImageViewer::finishCopy() {
  if (!view || !Fl::first_window()) {
    pendingCopy = Copy::kNone;
    return;
  }
  const CopyArea area = copyArea(pendingCopy == Copy::kWhole);
  TileIndex a, b;
  tileRange({area.x, area.y, area.x + area.w, area.y + area.h}, 0, &a, &b);
  for (std::uint32_t ty = a.ty; ty <= b.ty; ++ty)
    for (std::uint32_t tx = a.tx; tx <= b.tx; ++tx) {
      const auto found = tiles.find(Key({tx, ty}));
      // Previews are good enough for the screen but not for the clipboard: one tile that is not
      // final puts the copy off.
      if (found == tiles.end() || !found->second.final) return;
    }
  // Cleared before the tidying below, so that schedule() stops asking for the whole image and
  // evict() goes back to its usual limit.
  pendingCopy = Copy::kNone;
  // The toolkit places the recorded picture on the clipboard when the surface is destroyed.
  Fl_Copy_Surface* surface = new Fl_Copy_Surface(area.w, area.h);
  surface->set_current();
  const Fl_Color previousColor = fl_color();
  // The black ground shows through where a picture with alpha is transparent.
  fl_color(FL_BLACK);
  fl_rectf(0, 0, area.w, area.h);
  drawDisplayPart(0, 0, area.w, area.h, area.x, area.y);
  fl_color(previousColor);
  delete surface;
  // Drawing goes back to the screen; the surface that was current has just been destroyed.
  Fl_Display_Device::display_device()->set_current();
  schedule();  // the whole image's tiles are no longer needed
  evict();
  if (listener) listener->OnClipboardCopied(ClipboardCopy::Copied, area.w, area.h);
}

int Fl_ImageViewer::paste() {
  if (!listener) return 0;
  const char* text = Fl::event_text();
  // The listener gets a private copy, as FLTK's event text may change if handling the drop runs
  // further events. The copy is freed right after the call, so the listener must not keep the
  // pointer.
  char* copy = strdup(text ? text : "");
  if (copy) {
    listener->OnDropFile(copy);
    free(copy);
  }
  fl_cursor(FL_CURSOR_CROSS);
  return 1;
}
