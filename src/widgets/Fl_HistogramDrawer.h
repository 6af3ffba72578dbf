// Level histogram strip: one-pixel bars, the level-window marks and a hover readout.
//
// The widget never requests a redraw from its setters (the caller batches several changes and
// redraws once); only resize, leave and move redraw on their own. Clicks are reported on button
// release through the ordinary FLTK callback: the callback reads clickbutton() and clickx().
#ifndef QUORVEL_FL_HISTOGRAMDRAWER_H
#define QUORVEL_FL_HISTOGRAMDRAWER_H

#include <FL/Fl_Box.H>
#include <FL/Enumerations.H>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// ---- Column maths, kept out of the widget so it can be checked without a window. ----

// Number of entries spread over the strip: maxLevel when 0 < maxLevel < entryCount, otherwise
// entryCount.
int HistogramLevelCount(int entryCount, int maxLevel);

// Largest entry strictly below peakCap; 0 when there is none (empty list, every entry at or above
// the cap, or every entry 0).
int HistogramPeak(const std::vector<int32_t>& counts, int peakCap);

// How levels and counts map onto a strip of width x height pixels.
struct HistogramScale {
  float levelsPerColumn;  // level of column i is (int)(i * levelsPerColumn)
  float pixelsPerCount;   // bar height of one count; 0 when peak <= 0 (no bars are drawn)
  int span;               // entries averaged per column, at least 1
};

// Scale for `levels` entries (HistogramLevelCount) on a width x height strip with the given
// peak. width must be > 0.
HistogramScale HistogramColumnScale(int levels, int width, int height, int peak);

// Level shown by column i.
int HistogramColumnLevel(int column, const HistogramScale& scale);

// Bar height in pixels of a column showing `level`: the mean of the scaled counts of the span
// entries starting at level - span / 2 (not below 0), rounded half up. Entries past the end of
// counts add nothing. May exceed the strip height (the caller's clip cuts it); a height beyond
// the int range is kept at INT_MAX.
int HistogramBarHeight(const std::vector<int32_t>& counts, int level, const HistogramScale& scale);

// Where the hover text of size textW x textH goes for a pointer at (hoverX, hoverY) relative to
// a box at (boxX, boxY, boxW, boxH): 10 pixels right of and below the pointer, flipped to the
// left of / above it where it would leave the box on the right / at the bottom. y is the
// baseline.
struct HistogramTextPosition {
  int x;
  int y;
};
HistogramTextPosition HistogramHoverTextPosition(int boxX, int boxY, int boxW, int boxH,
                                                 int hoverX, int hoverY, int textW, int textH);

// ---- The widget. ----

class Fl_HistogramDrawer : public Fl_Box {
 public:
  // No label, FL_NO_BOX, empty histogram. The widget colour (color()) is used only for the hover
  // highlight outside the level window.
  Fl_HistogramDrawer(int x, int y, int w, int h);
  ~Fl_HistogramDrawer() override;

  // Public so the owner can repaint at once; a nested call while a draw runs returns at once.
  void draw() override;
  // FL_RELEASE records the button and position and runs the callback (returns the base result);
  // FL_ENTER / FL_LEAVE / FL_MOVE drive the hover readout (return 1); other events go to the base.
  int handle(int event) override;
  // Base resize, then a redraw request.
  void resize(int x, int y, int w, int h) override;

  // Copies the entries (index = level) and finds the peak below peakCap. Ignored while a draw is
  // under way. Entries above INT32_MAX are kept as INT32_MAX. No redraw.
  void data(const std::vector<uint32_t>& entries);
  const std::vector<int32_t>& data() const { return counts; }
  int peak() const { return peakCount; }

  // Level window bounds, both inclusive. No redraw.
  void threshold(int low, int high) {
    thresholdLow = low;
    thresholdHigh = high;
  }
  int thresholdlow() const { return thresholdLow; }
  int thresholdhigh() const { return thresholdHigh; }

  void thresholdvisible(bool visible) { thresholdVisible = visible; }
  bool thresholdvisible() const { return thresholdVisible; }

  // Entries spread over the width; 0, negative or >= the entry count means all entries.
  void maxlevel(int level) { maxLevel = level; }
  int maxlevel() const { return maxLevel; }

  void barcolor(Fl_Color c) { barColor = c; }
  Fl_Color barcolor() const { return barColor; }
  void windowcolor(Fl_Color c) { windowColor = c; }
  Fl_Color windowcolor() const { return windowColor; }
  void windowbarcolor(Fl_Color c) { windowBarColor = c; }
  Fl_Color windowbarcolor() const { return windowBarColor; }

  // How the hover readout names a level: the owner's text (a level with the value it stands
  // for, say); empty for the level's number. No redraw.
  void leveltext(std::function<std::string(int level)> text) { levelText = std::move(text); }
  // The hover readout for a level: its name and, in brackets, its count (0 beyond the entries),
  // e.g. "2048(316)".
  std::string hovertext(int level) const;

  // Last button release: 1 left, 2 middle, 3 right (0 before any); position relative to the
  // widget's corner.
  int clickbutton() const { return clickButton; }
  int clickx() const { return clickX; }
  int clicky() const { return clickY; }

 private:
  Fl_Color barColor = 0x77000000;        // bars outside the window, all bars while it is hidden
  Fl_Color windowColor = 0x33333300;     // column background inside the window
  Fl_Color windowBarColor = 0xff000000;  // bars inside the window
  int maxLevel = 0;
  int peakCount = 0;  // count drawn at full height
  int thresholdLow = 0;
  int thresholdHigh = 0;
  int peakCap = 60000;  // counts at or above this do not set the peak
  bool thresholdVisible = false;
  bool busy = false;  // a draw is under way
  bool hover = false;
  int clickX = 0;
  int clickY = 0;
  int hoverX = 0;
  int hoverY = 0;
  int clickButton = 0;
  std::vector<int32_t> counts;
  std::function<std::string(int)> levelText;
};

#endif
