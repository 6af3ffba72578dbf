/*
 * Turns a list of level counts into a strip of one-pixel bars and lets the pointer read off single
 * levels. data() stores clamped counts and their peak; draw() derives the scale afresh from the
 * counts, the peak and the current size, so a resize leaves no stale geometry. The free functions
 * do the arithmetic on their arguments alone. handle() just stores pointer and click positions,
 * which draw() and the owner's callback read later. The busy flag keeps data() from resizing the
 * counts while draw() is walking over them.
 */
#include "Fl_HistogramDrawer.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <limits>
#include <string>

int HistogramLevelCount(int entryCount, int maxLevel) {
  return (maxLevel > 0 && maxLevel < entryCount) ? maxLevel : entryCount;
}

int HistogramPeak(const std::vector<int32_t>& counts, int peakCap) {
  int peak = 0;
  for (int32_t c : counts) {
    if (c < peakCap && c > peak) peak = c;
  }
  return peak;
}

HistogramScale HistogramColumnScale(int levels, int width, int height, int peak) {
  HistogramScale s;
  s.levelsPerColumn = (float)levels / (float)width;
  // Without a usable peak there is no scale; a zero factor draws no bars instead of NaNs.
  s.pixelsPerCount = peak > 0 ? (float)height / (float)peak : 0.0f;
  // Integer division: 4096 levels on 512 columns average 8 entries per column, while 300 levels on
  // 512 columns would give 0 and are raised to 1, because HistogramBarHeight divides by the span.
  s.span = std::max(1, levels / width);
  return s;
}

int HistogramColumnLevel(int column, const HistogramScale& scale) {
  return (int)((float)column * scale.levelsPerColumn);
}

int HistogramBarHeight(const std::vector<int32_t>& counts, int level, const HistogramScale& scale) {
  // The averaged entries lie around the level: level 80 with a span of 8 takes 76 to 83. Near 0
  // the range is shifted, not shortened, so level 1 takes 0 to 7.
  const int start = std::max(0, level - scale.span / 2);
  const int end = std::min(start + scale.span, (int)counts.size());
  double sum = 0.0;
  for (int k = start; k < end; ++k) sum += (float)counts[k] * scale.pixelsPerCount;
  // A count far above a small peak (a large image with one dominant level) gives a height
  // beyond int; the clip cuts the bar at the top either way.
  const double bar = sum / scale.span + 0.5;
  const int tallest = std::numeric_limits<int>::max();
  return bar < (double)tallest ? (int)bar : tallest;
}

HistogramTextPosition HistogramHoverTextPosition(int boxX, int boxY, int boxW, int boxH,
                                                 int hoverX, int hoverY, int textW, int textH) {
  HistogramTextPosition p{boxX + hoverX + 10, boxY + hoverY + 10};
  // A flipped text loses the 10-pixel gap: in a box 512 wide with the pointer at 480, a text 60
  // wide would end at 550, so it starts at 420 and ends at the pointer.
  if (p.x + textW > boxX + boxW) p.x = boxX + hoverX - textW;
  if (p.y + textH > boxY + boxH) p.y = boxY + hoverY - textH;
  return p;
}

namespace {

// Share of the original colour in fl_color_average; the rest is white, so the hovered column is
// lightened and keeps its hue.
const float kHighlightWeight = 0.67f;

struct ColumnColors {
  bool background;  // a full-height line behind the bar
  Fl_Color backgroundColor;
  Fl_Color barColor;
};

}  // namespace

Fl_HistogramDrawer::Fl_HistogramDrawer(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {
  box(FL_NO_BOX);
}

Fl_HistogramDrawer::~Fl_HistogramDrawer() = default;

void Fl_HistogramDrawer::data(const std::vector<uint32_t>& entries) {
  if (busy) return;
  counts.resize(entries.size());
  const uint32_t top = (uint32_t)std::numeric_limits<int32_t>::max();
  // The clamp comes before the cast: a count of 0x80000000 would otherwise turn negative and be
  // passed over by the peak search.
  for (size_t i = 0; i < entries.size(); ++i) counts[i] = (int32_t)std::min(entries[i], top);
  peakCount = HistogramPeak(counts, peakCap);
}

std::string Fl_HistogramDrawer::hovertext(int level) const {
  const int count = level >= 0 && level < (int)counts.size() ? counts[level] : 0;
  const std::string shown = levelText ? levelText(level) : std::to_string(level);
  return shown + "(" + std::to_string(count) + ")";
}

void Fl_HistogramDrawer::draw() {
  if (busy) return;
  busy = true;
  fl_push_clip(x(), y(), w(), h());
  fl_color(FL_BLACK);
  fl_rectf(x(), y(), w(), h());

  const int n = (int)counts.size();
  // HistogramColumnScale divides by the width, so a strip of no width must not get there.
  if (n > 0 && w() > 0) {
    const int levels = HistogramLevelCount(n, maxLevel);
    const HistogramScale scale = HistogramColumnScale(levels, w(), h(), peakCount);
    fl_line_style(FL_SOLID);
    for (int i = 0; i < w(); ++i) {
      const int lvl = HistogramColumnLevel(i, scale);
      // Capped at the strip: the clip would cut it there, and far larger lines are lost.
      const int bar = std::min(HistogramBarHeight(counts, lvl, scale), h());
      const bool hovered = hover && hoverX == i;
      ColumnColors cc{false, 0, barColor};
      // A column is judged by the level it starts at. With 8 levels per column and a window of 80
      // to 90, columns 10 and 11 (levels 80 and 88) are marked and column 12 (level 96) is not.
      if (thresholdVisible && thresholdLow <= lvl && lvl <= thresholdHigh) {
        cc = {true, windowColor, windowBarColor};
        if (hovered) {
          cc.backgroundColor = fl_color_average(cc.backgroundColor, FL_WHITE, kHighlightWeight);
          cc.barColor = fl_color_average(cc.barColor, FL_WHITE, kHighlightWeight);
        }
      } else if (thresholdVisible && hovered) {
        cc = {true, fl_color_average(color(), FL_WHITE, kHighlightWeight),
              fl_color_average(barColor, FL_WHITE, kHighlightWeight)};
      }
      if (cc.background) {
        fl_color(cc.backgroundColor);
        fl_line(x() + i, y(), x() + i, y() + h());
      }
      if (bar > 0) {
        fl_color(cc.barColor);
        fl_line(x() + i, y() + h() - bar, x() + i, y() + h());
      }
    }

    // The pointer may sit beyond the levels after a resize or a shorter histogram.
    const int hl = hover ? HistogramColumnLevel(hoverX, scale) : -1;
    // The -1 for no hover fails this range test too, so one check covers both cases.
    if (hl >= 0 && hl < n) {
      const std::string text = hovertext(hl);
      fl_font(labelfont(), labelsize());
      int tw = 0, th = 0;
      // A width of 0 on entry tells fl_measure not to wrap the text.
      fl_measure(text.c_str(), tw, th, 0);
      const HistogramTextPosition p =
          HistogramHoverTextPosition(x(), y(), w(), h(), hoverX, hoverY, tw, th);
      fl_color(labelcolor());
      fl_draw(text.c_str(), p.x, p.y);
    }
  }

  Fl_Box::draw();
  fl_pop_clip();
  // A return between setting and clearing this flag would make every later draw() and data() do
  // nothing.
  busy = false;
}

int Fl_HistogramDrawer::handle(int event) {
  const int result = Fl_Box::handle(event);
  Fl_Window* win = window();
  switch (event) {
    case FL_RELEASE:
      // The click is stored before do_callback() because the callback takes it from the widget's
      // getters.
      clickButton = Fl::event_button();
      clickX = Fl::event_x() - x();
      clickY = Fl::event_y() - y();
      do_callback();
      return result;
    case FL_ENTER:
      if (!counts.empty()) {
        hover = true;
        if (win) win->cursor(FL_CURSOR_CROSS);
      }
      return 1;
    case FL_LEAVE:
      if (!counts.empty()) {
        hover = false;
        if (win) win->cursor(FL_CURSOR_DEFAULT);
        redraw();
      }
      return 1;
    case FL_MOVE:
      if (hover) {
        hoverX = Fl::event_x() - x();
        hoverY = Fl::event_y() - y();
        redraw();
        if (!counts.empty() && win) win->cursor(FL_CURSOR_CROSS);
      } else if (!counts.empty()) {
        // Reached when the counts arrived after the pointer had entered. This move just switches
        // the readout on; the next one records a position and redraws.
        hover = true;
        if (win) win->cursor(FL_CURSOR_CROSS);
      }
      return 1;
    default:
      return result;
  }
}

void Fl_HistogramDrawer::resize(int x, int y, int w, int h) {
  Fl_Box::resize(x, y, w, h);
  redraw();
}
