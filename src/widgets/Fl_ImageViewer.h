// The zoomable picture area of the main window and its listener interface.
//
// The viewer keeps a private copy of the 8-bit RGB image it is given (the source image) and a
// copy resampled at the current zoom (the display image). It shows the part of the display
// image at the scroll offsets, anchored at the widget's top-left corner, and draws three
// overlays: a navigator box, a pixel-readout crosshair and a measuring line with a caption.
// User actions reach one listener through Fl_ImageViewerNotifier; the viewer itself only
// changes its scroll offsets and overlays.
//
// Threads: image, scale, fitwidth and resizemethod run on the UI thread or on a worker that
// holds Fl::lock(); draw and handle run on the UI thread; savetopng only reads the display
// image, so no re-render may run during it. The busy flag is plain, not atomic.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Image.H>

// Receives what the user does on the viewer. Every call comes from the UI thread inside the
// viewer's event handling (OnZoomChanged: from whichever thread re-rendered), and only while
// a listener is registered. Coordinates are window coordinates unless said otherwise. The
// viewer never deletes its listener.
class Fl_ImageViewerNotifier {
public:
  // Right button released over the viewer while a source image exists; x, y is the pixel of
  // the source image under the pointer (clamped to the image).
  virtual void OnRightClick(int x, int y) = 0;
  // End of every re-render (scale, fitwidth, resizemethod with apply).
  virtual void OnZoomChanged(float zoom) = 0;
  // Every drag step of a left-button pan, with the requested, unclamped scroll offsets.
  virtual void OnPanning(int ox, int oy) = 0;
  // Every pointer move without a button.
  virtual void OnMouseMove(int x, int y) = 0;
  // Every drag step of a Shift+left measurement (done false) and its release (done true).
  virtual void OnMeasure(int x1, int y1, int x2, int y2, bool done) = 0;
  // Text dropped on the viewer (file names). The text is the viewer's private copy, freed
  // when the call returns: copy it to keep it.
  virtual void OnDropFile(const char* text) = 0;
  // After the view port or the whole display image was put on the clipboard.
  virtual void OnClipboardCopied() = 0;
  // A key the viewer does not use itself: the low 8 bits of the FLTK key code and each
  // modifier as its state bit (FL_SHIFT, FL_CTRL, FL_ALT) or 0.
  virtual void OnKeyPressed(int key, int shift, int ctrl, int alt) = 0;
  // Mouse wheel over the viewer, with the toolkit's deltas (the wheel is not consumed).
  virtual void OnMouseWheel(int dx, int dy) = 0;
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

// Largest scroll offset along one direction: max(0, displaySize - viewSize).
inline int MaxOffset(int displaySize, int viewSize) {
  return displaySize > viewSize ? displaySize - viewSize : 0;
}

}  // namespace ImageViewerMath

class Fl_RGB_Image;

class Fl_ImageViewer : public Fl_Box {
public:
  // A box without frame on FL_BLACK, showing the placeholder label in FL_WHITE until the
  // first image arrives.
  Fl_ImageViewer(int x, int y, int w, int h);
  // Frees the caption and drops the display and source images.
  ~Fl_ImageViewer() override;

  void draw() override;
  // Left drag pans, Shift+left drag measures, a right release reads the pixel under the
  // pointer, the arrow, page (unless the listener takes them, OnPageKey), Home, End and space
  // keys scroll, Ctrl+C copies the view port and
  // Ctrl+Shift+C the whole display image to the clipboard (only while a window is shown);
  // other keys, pointer moves, the wheel and drops go to the listener. Returns 1 for what it
  // used; the wheel is passed on, and drops are accepted only while a listener is registered.
  int handle(int event) override;
  void resize(int x, int y, int w, int h) override;

  // Takes a private copy of img (the caller keeps img; null is ignored), drops the previous
  // images, clears the placeholder label for good and sizes the navigator. A failed copy
  // leaves the viewer without images. The display image is built by the following scale or
  // fitwidth; offsets and overlays are left as they are.
  void image(Fl_RGB_Image* img);
  // The private source copy, owned by the viewer; null when none.
  Fl_RGB_Image* image() const { return sourceImage; }
  // Drops both images; the placeholder label does not come back and no redraw is requested.
  void unloadimage();

  // Re-renders the display image at zoom s (centre kept once scrolled, offsets clamped),
  // clears the crosshair and the measuring line, then calls OnZoomChanged. Does nothing
  // without a source image or while a re-render runs. A null rescaler result (zero size,
  // unknown kernel, buffer too large) leaves no display image.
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

  // Stores a copy of the measuring caption (null clears it); no redraw.
  void measuretext(const char* text);
  const char* measuretext() const { return measureText; }

  // Writes the whole display image as an 8-bit grayscale PNG (first byte of each pixel) to
  // path (UTF-8 once narrowed). The file is written under a temporary name in the target's
  // folder and renamed over the target only when complete, so a failure leaves an existing
  // target untouched and no partial file. Returns false without a display image, for a null
  // path, a target that exists and is not a regular file, and on any open, encoding, write,
  // close or rename failure. Uses ToNarrow's shared buffer: no other ToNarrow call may run
  // meanwhile.
  bool savetopng(const wchar_t* path);

  // Registers the single listener (not owned; null unregisters).
  void notifier(Fl_ImageViewerNotifier* n) { listener = n; }
  Fl_ImageViewerNotifier* notifier() const { return listener; }
  // Navigator colour, an RGB colour value 0xRRGGBB00.
  void navigatorcolor(Fl_Color c) { navColor = c; }
  Fl_Color navigatorcolor() const { return navColor; }

private:
  enum class ZoomSource { Given, FitWidth, Unchanged };

  void rerender(ZoomSource source, float s);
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
  void copyToClipboard(bool whole);
  int paste();

  int navX = 0, navY = 0, navW = 0, navH = 0;
  int navInnerX = 0, navInnerY = 0, navInnerW = 0, navInnerH = 0;
  bool navVisible = false;
  float zoom = 1.0f;
  Fl_RGB_Image* sourceImage = nullptr;   // owned
  Fl_RGB_Image* displayImage = nullptr;  // owned; shown, copied and saved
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
