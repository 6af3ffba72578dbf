// The zoomable picture area of the main window and its listener interface.
//
// The viewer keeps the 8-bit picture it is given (the source image: gray, or RGB) and shows it
// resampled at the current zoom with the current kernel (the display image), the part at the
// scroll offsets anchored at the widget's top-left corner, with three overlays: a navigator
// box, a pixel-readout crosshair and a measuring line with a caption. User actions reach one
// listener through Fl_ImageViewerNotifier; the viewer itself only changes its scroll offsets
// and overlays.
//
// The display image keeps its size and meaning, but it is never built whole: its visible
// tiles (and a margin around them) are computed by a pool of worker threads from the source
// picture, each equal to the same part of the whole resample, and kept in a bounded cache.
// Until a tile is ready its place shows the previous picture scaled (or the source sampled
// at the nearest pixel), never an empty view. A gray picture stays one byte per pixel and
// becomes RGB only on its way to the screen.
//
// Threads: every member runs on the UI thread, except savetopng, imgw and imgh, which may run
// on another thread (an export) meanwhile. Finished tiles reach the UI thread through
// Fl::awake, so the toolkit's thread support must be on (Fl::lock() once, as the program's
// entry does). The workers never touch the toolkit; they are joined when the viewer goes.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Image.H>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "TileRenderer.h"

// What became of a clipboard copy (Ctrl+C, Ctrl+Shift+C).
enum class ClipboardCopy {
  Copied,    // the picture is on the clipboard
  NoImage,   // there is no display image to copy
  TooLarge,  // the picture exceeds what the clipboard can carry; the clipboard is unchanged
};

// Receives what the user does on the viewer. Every call comes from the UI thread, inside the
// viewer's event handling or its own calls, and only while a listener is registered.
// Coordinates are window coordinates unless said otherwise. The viewer never deletes its
// listener.
class Fl_ImageViewerNotifier {
public:
  // Right button released over the viewer while a source image exists; x, y is the pixel of
  // the source image under the pointer (clamped to the image). OnMouseMove with the pointer's
  // place comes just before it.
  virtual void OnRightClick(int x, int y) = 0;
  // End of every re-render (scale, fitwidth, resizemethod with apply): the display image has
  // its new size; its tiles follow.
  virtual void OnZoomChanged(float zoom) = 0;
  // Every drag step of a left-button pan, with the requested, unclamped scroll offsets.
  virtual void OnPanning(int ox, int oy) = 0;
  // Every pointer move without a button, and the place of a right-button release.
  virtual void OnMouseMove(int x, int y) = 0;
  // Every drag step of a Shift+left measurement (done false) and its release (done true).
  virtual void OnMeasure(int x1, int y1, int x2, int y2, bool done) = 0;
  // Text dropped on the viewer (file names). The text is the viewer's private copy, freed
  // when the call returns: copy it to keep it.
  virtual void OnDropFile(const char* text) = 0;
  // After every clipboard copy while a window is shown: its outcome and the size of the
  // picture asked for (0 x 0 without a display image).
  virtual void OnClipboardCopied(ClipboardCopy result, int width, int height) = 0;
  // A key the viewer does not use itself: the low 8 bits of the FLTK key code and each
  // modifier as its state bit (FL_SHIFT, FL_CTRL, FL_ALT) or 0.
  virtual void OnKeyPressed(int key, int shift, int ctrl, int alt) = 0;
  // Mouse wheel over the viewer, with the toolkit's deltas (the wheel is not consumed).
  virtual void OnMouseWheel(int dx, int dy) = 0;
  // Every tile in view is computed: after a re-render, a scroll or a resize that needed new
  // tiles, once they have all arrived (at once when none was needed).
  virtual void OnFrameReady() {}
  // Page Down (step 1) or Page Up (step -1) pressed without Ctrl: true when the listener used
  // the key (to step through the frames of a multi-frame image), false to let the viewer
  // scroll by a page as it does otherwise.
  virtual bool OnPageKey(int step) = 0;

protected:
  // Not virtual: the viewer never deletes a listener through this interface.
  ~Fl_ImageViewerNotifier() = default;
};

// The viewer's arithmetic, free of any window so that it can be checked on its own.
namespace ImageViewerMath {

// Navigator frame size for a source of srcW x srcH: the longer side is 150 pixels, the other
// one is scaled in single precision and truncated.
void NavigatorSize(int srcW, int srcH, int* navW, int* navH);

struct NavigatorRect {
  int x, y, w, h;                      // frame, in the widget's bottom-right corner
  int innerX, innerY, innerW, innerH;  // the visible part, kept inside the frame
};

// Places the navigator of size navW x navH in a widget whose box ends at (right, bottom).
// rw and rh are widget size / display image size per direction; (scrollX, scrollY) the view
// offsets inside a displayW x displayH display image (both sizes > 0).
NavigatorRect PlaceNavigator(int right, int bottom, int navW, int navH, float rw, float rh,
                             int scrollX, int scrollY, int displayW, int displayH);

// Source pixel under a pointer that lies `offset` display pixels (raised to 0 when negative)
// past the widget's edge, at scroll offset `scroll` and zoom `zoom`: rounded half away from
// zero and clamped to 0 .. sourceSize - 1.
int ReadoutPixel(int offset, int scroll, float zoom, int sourceSize);

// The toolkit's X11 clipboard copy draws into an X pixmap, whose sides are 16-bit signed
// quantities, and hands the picture over as one 24-bit BMP (54-byte header, rows padded to
// 4 bytes) in a single property change: no incremental transfer. Wider pictures fail, and
// from about 2^20 pixels wide the toolkit's image drawing never returns.
constexpr int kClipboardMaxSide = 32767;
// Bytes of a property change request besides its data (with the big-requests header).
constexpr long kClipboardRequestOverhead = 28;
// True when a width x height picture can go to the clipboard of a display that takes
// requests of at most maxRequestBytes.
bool ClipboardCarries(int width, int height, long maxRequestBytes);

// Largest scroll offset along one direction: max(0, displaySize - viewSize).
inline int MaxOffset(int displaySize, int viewSize) {
  return displaySize > viewSize ? displaySize - viewSize : 0;
}

}  // namespace ImageViewerMath

class Fl_RGB_Image;
class TaskProgress;  // Imaging.h

class Fl_ImageViewer : public Fl_Box {
public:
  // A box without frame on FL_BLACK, showing the placeholder label in FL_WHITE until the
  // first image arrives. The worker threads start with the first re-render.
  Fl_ImageViewer(int x, int y, int w, int h);
  // Stops and joins the workers, frees the caption and drops the pictures.
  ~Fl_ImageViewer() override;

  void draw() override;
  // Left drag pans, Shift+left drag measures, a right release reads the pixel under the
  // pointer, the arrow, page (unless the listener takes them, OnPageKey), Home, End and space
  // keys scroll, Ctrl+C copies the view port and Ctrl+Shift+C the whole display image to the
  // clipboard (only while a window is shown; once the tiles it needs are computed); other
  // keys, pointer moves, the wheel and drops go to the listener. Returns 1 for what it used;
  // the wheel is passed on, and drops are accepted only while a listener is registered.
  int handle(int event) override;
  void resize(int x, int y, int w, int h) override;

  // Takes a private copy of img (the caller keeps img; null is ignored), drops the display
  // image, clears the placeholder label for good and sizes the navigator. A failed copy
  // leaves the viewer without images. The display image is built by the following scale or
  // fitwidth; offsets and overlays are left as they are.
  void image(const Fl_RGB_Image* img);
  // The same for a gray picture of w x h bytes in packed rows, taken over without a copy.
  // Returns the previous picture's storage for the caller's next picture when nothing uses
  // it any more (else nothing), so that a new picture of the same size needs no fresh pages.
  // A size that does not match the bytes is ignored: the bytes come back as they were.
  std::vector<std::uint8_t> image(std::vector<std::uint8_t>&& gray, int w, int h);
  // The source image, owned by the viewer; null when none.
  const Fl_RGB_Image* image() const { return sourceImage.get(); }
  // Drops both images; the placeholder label does not come back and no redraw is requested.
  void unloadimage();

  // Starts the worker threads unless they run; false when not one can be started (a
  // re-render then does nothing).
  bool startworkers();

  // Re-renders the display image at zoom s (centre kept once scrolled, offsets clamped),
  // clears the crosshair and the measuring line, then calls OnZoomChanged. Does nothing
  // without a source image, while a re-render runs or when no worker can be started. A size
  // of 0 or beyond the int range, or an unknown kernel, leaves no display image.
  void scale(float s);
  float scale() const { return zoom; }
  // Re-renders at zoom w() / source width.
  void fitwidth();
  // Selects kernel m (0 box "Nearest", 1 bilinear, 2 bicubic, 3 Lanczos-3); m > 3 or the
  // current kernel is ignored. With apply the display image is re-rendered at the same zoom.
  // A negative m is taken, and the rescaler then refuses it: no display image.
  void resizemethod(int m, bool apply);
  int resizemethod() const { return method; }

  // Display image size, 0 when there is none.
  int imgw() const;
  int imgh() const;
  // Scroll offsets of the visible part inside the display image, in display pixels.
  int scrollx() const { return scrollX; }
  int scrolly() const { return scrollY; }
  // Every tile in view is computed (also true without a display image).
  bool framecomplete() const;

  // Stores a copy of the measuring caption (null clears it); no redraw.
  void measuretext(const char* text);
  const char* measuretext() const { return measureText; }

  // Writes the whole display image as an 8-bit grayscale PNG (first byte of each pixel) to
  // path (UTF-8 once narrowed), computing it strip by strip: the whole image is never held.
  // The file is written under a temporary name in the target's folder and renamed over the
  // target only when complete, so a failure leaves an existing target untouched and no
  // partial file. Returns false without a display image, for a null path, a target that
  // exists and is not a regular file, and on any open, encoding, write, close or rename
  // failure. Uses ToNarrow's shared buffer: no other ToNarrow call may run meanwhile.
  // progress (may be null) follows the rows written and may stop the write (WriteGrayPng).
  bool savetopng(const wchar_t* path, TaskProgress* progress = nullptr);

  // The largest request the display connection takes, in bytes (0 before the display is
  // open): the bound on a clipboard picture.
  static long clipboardrequestbytes();

  // Registers the single listener (not owned; null unregisters).
  void notifier(Fl_ImageViewerNotifier* n) { listener = n; }
  Fl_ImageViewerNotifier* notifier() const { return listener; }
  // Navigator colour, an RGB colour value 0xRRGGBB00.
  void navigatorcolor(Fl_Color c) { navColor = c; }
  Fl_Color navigatorcolor() const { return navColor; }

private:
  enum class ZoomSource { Given, FitWidth, Unchanged };
  enum class Copy { kNone, kView, kWhole };

  // A computed tile, or until then a preview of its place.
  struct CachedTile {
    std::vector<std::uint8_t> pixels;  // packed rows of the tile's width × channels
    bool final = false;
    std::uint64_t used = 0;            // when it was last needed, for the cache's eviction
  };
  // What was on screen before the display image changed, to stand in for missing tiles.
  struct Snapshot {
    std::vector<std::uint8_t> pixels;  // packed rows of w × channels
    int x = 0, y = 0, w = 0, h = 0;    // the part of the old display image it holds
    int displayW = 0, displayH = 0;    // the old display image's size
  };
  struct Rect {
    int x0, y0, x1, y1;  // display pixels x0 .. x1 - 1, y0 .. y1 - 1
  };

  std::vector<std::uint8_t> takeSource(std::vector<std::uint8_t>&& bytes, int w, int h, int d);
  void dropView();
  void rerender(ZoomSource zoomSource, float s);
  // The display pixels in view (empty without a display image).
  Rect visibleRect() const;
  // The tiles over a rect of display pixels, widened by `margin` tiles on each side.
  void tileRange(const Rect& r, int margin, TileIndex* first, TileIndex* last) const;
  // Asks the workers for the tiles in view and around it that are not computed yet.
  void schedule();
  // A tile's pixels: the computed ones, or a preview made now.
  const CachedTile& tile(TileIndex index);
  void preview(TileIndex index, std::vector<std::uint8_t>* pixels) const;
  // The display pixels of r, packed, from the tiles (previews where not computed).
  std::vector<std::uint8_t> compose(const Rect& r);
  void evict();
  static void TilesReady(void* id);
  void takeTiles();
  void frameChanged();
  // Draws display pixels from (srcX, srcY) at (X, Y), at most W x H of them, on the current
  // surface; only that part of the image goes to the surface.
  void drawDisplayPart(int X, int Y, int W, int H, int srcX, int srcY);
  void drawMeasure() const;
  void drawCrosshair() const;
  void clearMeasure();
  void leftPush();
  void drag();
  void release();
  void readout();
  int key();
  bool scrollKey(int key, bool ctrl);
  // The part of the display image a copy takes: the view port, or the whole image.
  struct CopyArea {
    int x, y, w, h;
  };
  CopyArea copyArea(bool whole) const;
  void copyToClipboard(bool whole);
  void finishCopy();
  int paste();

  int navX = 0, navY = 0, navW = 0, navH = 0;
  int navInnerX = 0, navInnerY = 0, navInnerW = 0, navInnerH = 0;
  bool navVisible = false;
  float zoom = 1.0f;
  std::shared_ptr<std::vector<std::uint8_t>> sourceBytes;  // shared with the workers
  std::unique_ptr<Fl_RGB_Image> sourceImage;  // over sourceBytes
  // The display image; changed under viewMutex, which savetopng, imgw and imgh take.
  std::shared_ptr<const TileView> view;
  mutable std::mutex viewMutex;
  std::map<std::uint64_t, CachedTile> tiles;  // of `view`, by ty << 32 | tx
  std::uint64_t useClock = 0;
  Snapshot previous;
  std::vector<TileIndex> wanted;  // what the workers were last asked for
  bool frameReported = false;     // OnFrameReady was sent for the tiles now in view
  Copy pendingCopy = Copy::kNone;  // a clipboard copy waiting for its tiles
  std::uintptr_t id;              // names the viewer in the workers' wake-up calls
  std::atomic<bool> closing{false};
  std::unique_ptr<TileRenderer> renderer;
  bool crossVisible = false;
  bool measuring = false;
  bool busy = false;  // a re-render is replacing the display image
  int markX = 0, markY = 0;  // crosshair centre, or start of the measuring line
  int endX = 0, endY = 0;    // end of the measuring line
  Fl_Color crossColor = FL_RED;
  Fl_Color navColor = 0xff555500;
  int scrollX = 0, scrollY = 0;
  int method = 0;
  bool panning = false;
  char* measureText = nullptr;  // owned heap copy
  Fl_ImageViewerNotifier* listener = nullptr;  // not owned
  int anchorX = 0, anchorY = 0;  // pointer position plus scroll offset at the pan's press
};
