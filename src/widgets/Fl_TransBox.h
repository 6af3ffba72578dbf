// Translucent overlay: darkens what lies beneath it and shows a centred label on top.
//
// While shown it swallows mouse clicks so the controls beneath cannot be used; keys, the wheel
// and pointer moves pass through. The fill is prepared once per size or colour change; a redraw
// only blends the prepared pixels over the area beneath.
#ifndef QUORVEL_FL_TRANSBOX_H
#define QUORVEL_FL_TRANSBOX_H

#include <FL/Fl_Box.H>
#include <FL/Fl_Image.H>

#include <cstdint>
#include <vector>

class Fl_TransBox : public Fl_Box {
 public:
  // The label pointer is stored, not copied (it must outlive the box or be replaced). The fill
  // starts as black at alpha 128 (about half the brightness of the area beneath).
  Fl_TransBox(int x, int y, int w, int h, const char* label = nullptr);
  ~Fl_TransBox() override;

  void draw() override;
  // FL_PUSH, FL_DRAG and FL_RELEASE are used (1); everything else is not (0).
  int handle(int event) override;
  // Base resize, then the fill is rebuilt to the new size (unless a rebuild is already under
  // way, see rebuilding).
  void resize(int x, int y, int w, int h) override;

  // Fill colour as an RGB colour value 0xRRGGBB00 (the low byte is ignored); the opacity stays.
  void fillcolor(Fl_Color c);
  Fl_Color fillcolor() const;

  // The prepared fill: w() x h() pixels of red, green, blue, alpha, rows packed; each side
  // at most kMaxFillSide, and no pixels at all when memory for them was refused.
  const std::vector<uint8_t>& fillpixels() const { return pixels; }
  // The largest side of the fill: the largest window side X11 allows.
  static constexpr int kMaxFillSide = 32767;

  // Set by every instance while it rebuilds its fill: draw() leaves the fill out and a nested
  // resize() does not rebuild again. A plain flag shared by all instances, not atomic.
  static bool rebuilding;

 private:
  void RebuildFill();
  void PaintFill();

  std::vector<uint8_t> pixels;
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 128;
  Fl_RGB_Image* fillImage = nullptr;  // owned; views `pixels` without owning it
};

#endif
