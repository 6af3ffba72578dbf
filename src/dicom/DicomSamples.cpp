/*
 * Turns a frame's stored samples into one grey value per pixel, and those values into 16-bit
 * levels. ForEachValueStrip picks a loader for the container width and byte order; Strips reads
 * through it, extracts values with Stored, reduces colour to luminance and hands on one strip at a
 * time. Levels need the range of the values first: ChooseLevelRule makes a rule from it, which
 * ValuesToLevels applies. Palette expansion and frame size are separate helpers.
 */
#include "DicomSamples.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t kStrip = 4096;

// Raw samples by index, for each container width and byte order.
struct LoadBit {
  const uint8_t* data;
  uint64_t firstBit;
  // Bits count from the lowest of each byte: bit 10 is bit 2 of byte 1.
  uint64_t operator()(size_t i) const {
    const uint64_t bit = firstBit + i;
    return (data[bit >> 3] >> (bit & 7)) & 1u;
  }
};
struct Load8 {
  const uint8_t* data;
  uint64_t operator()(size_t i) const { return data[i]; }
};
template <bool BigEndian>
struct Load16 {
  const uint8_t* data;
  uint64_t operator()(size_t i) const {
    const uint8_t* p = data + 2 * i;
    return BigEndian ? uint64_t{p[0]} << 8 | p[1] : uint64_t{p[1]} << 8 | p[0];
  }
};
template <bool BigEndian>
struct Load32 {
  const uint8_t* data;
  uint64_t operator()(size_t i) const {
    const uint8_t* p = data + 4 * i;
    return BigEndian ? uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | p[3]
                     : uint64_t{p[3]} << 24 | uint64_t{p[2]} << 16 | uint64_t{p[1]} << 8 | p[0];
  }
};

// Cuts the value out of a raw sample. With 12 signed bits from bit 0, raw 0xFF00 masks to 0xF00
// (3840), has sign bit 0x800 set and becomes 3840 - 4096 = -256. bitsStored must be at least 1, as
// signBit shifts by one less.
struct Stored {
  uint32_t lowBit;
  uint64_t mask, signBit;
  bool isSigned;
  explicit Stored(const SampleRule& r)
      : lowBit(r.lowBit), mask((uint64_t{1} << r.bitsStored) - 1), signBit(uint64_t{1} << (r.bitsStored - 1)),
        isSigned(r.isSigned) {}
  int64_t operator()(uint64_t raw) const {
    const uint64_t v = (raw >> lowBit) & mask;
    return isSigned && (v & signBit) ? static_cast<int64_t>(v) - static_cast<int64_t>(signBit << 1)
                                     : static_cast<int64_t>(v);
  }
};

// Clamps while the index is still signed, so one below the table takes the first entry instead of
// wrapping to a huge size_t. An empty table gives 0.
int64_t Lookup(const std::vector<uint16_t>& table, int64_t index) {
  if (table.empty()) return 0;
  return table[static_cast<size_t>(std::clamp<int64_t>(index, 0, static_cast<int64_t>(table.size()) - 1))];
}

template <class Load>
void Strips(const DecodedFrame& frame, const FrameLayout& layout, const SampleRule& rule, const Palette* palette,
            Load load, const ValueStripVisitor& visit) {
  const Stored stored(rule);
  const size_t pixels = size_t(layout.rows) * layout.columns;
  const size_t samples = layout.samplesPerPixel;
  // Refilled for each strip, so a visitor must not keep the pointer after it returns.
  int64_t values[kStrip];
  for (size_t first = 0; first < pixels; first += kStrip) {
    const size_t count = std::min(kStrip, pixels - first);
    switch (frame.form) {
      case PixelForm::kGrey:
        for (size_t i = 0; i < count; ++i) values[i] = stored(load(first + i));
        if (palette) {
          for (size_t i = 0; i < count; ++i) {
            const int64_t index = values[i] - palette->firstIndex;
            values[i] = Luminance(Lookup(palette->red, index), Lookup(palette->green, index), Lookup(palette->blue, index));
          }
        }
        break;
      case PixelForm::kRgb:
        for (size_t i = 0; i < count; ++i) {
          const size_t p = first + i;
          // Planar frames hold all reds, then all greens, then all blues: in a 100-pixel frame
          // pixel 7 reads 7, 107 and 207. Interleaved with 3 samples it reads 21, 22 and 23.
          const size_t r = frame.planar ? p : p * samples;
          const size_t step = frame.planar ? pixels : 1;
          values[i] = Luminance(stored(load(r)), stored(load(r + step)), stored(load(r + 2 * step)));
        }
        break;
      case PixelForm::kYbr:
        // The first sample, Y, is already the luminance, so the colour differences are not read.
        for (size_t i = 0; i < count; ++i) values[i] = stored(load(frame.planar ? first + i : (first + i) * samples));
        break;
      case PixelForm::kYbr422:
        for (size_t i = 0; i < count; ++i) {
          const size_t p = first + i;
          // Each pair of pixels takes four samples, its two Y first: pixel 3 reads sample 3 / 2 *
          // 4 + 1 = 5.
          values[i] = stored(load(p / 2 * 4 + p % 2));
        }
        break;
    }
    visit(values, count, first);
  }
}

// Appends the segments from unit at (all of them, or count when count is not 0) to table.
bool ExpandSegments(const std::vector<uint16_t>& units, bool bytes, size_t entries, size_t at, size_t count,
                    int depth, std::vector<uint16_t>* table) {
  constexpr int kMaxIndirection = 4;  // an indirect segment pointing at itself must end
  for (size_t done = 0; (count == 0 || done < count) && table->size() < entries; ++done) {
    // Running out of units is a normal end for the top call alone (count 0), which also ignores a
    // single unit left over.
    if (at + 1 >= units.size()) return count == 0;
    const uint16_t opcode = units[at], length = units[at + 1];
    at += 2;
    switch (opcode) {
      case 0:  // discrete: length values
        if (length > units.size() - at) return false;
        for (size_t i = 0; i < length && table->size() < entries; ++i) table->push_back(units[at + i]);
        at += length;
        break;
      case 1: {  // linear: length values from the last one up to (or down to) the next unit
        if (table->empty() || at >= units.size()) return false;
        const double from = table->back(), to = units[at++];
        // From 10 to 20 with length 5 this adds 12, 14, 16, 18 and 20; the starting value is in
        // the table already.
        for (size_t i = 1; i <= length && table->size() < entries; ++i)
          table->push_back(static_cast<uint16_t>(std::nearbyint(from + (to - from) * double(i) / length)));
        break;
      }
      case 2: {  // indirect: length segments taken again from an offset
        const size_t offsetUnits = bytes ? 4 : 2;
        if (table->empty() || depth == kMaxIndirection || offsetUnits > units.size() - at) return false;
        const size_t offset = bytes ? size_t(units[at]) | size_t(units[at + 1]) << 8 | size_t(units[at + 2]) << 16 |
                                          size_t(units[at + 3]) << 24
                                    : size_t(units[at]) | size_t(units[at + 1]) << 16;
        at += offsetUnits;
        // Length 0 must be refused here, because the nested call would take a count of 0 as no
        // limit.
        if (length == 0 || !ExpandSegments(units, bytes, entries, offset, length, depth + 1, table)) return false;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

bool ExpandSegmentedPalette(const std::vector<uint16_t>& units, bool bytes, size_t entries,
                            std::vector<uint16_t>* table) {
  table->clear();
  // The size is checked as well, since the top call reports true when the units end before the
  // table is full.
  return ExpandSegments(units, bytes, entries, 0, 0, 0, table) && table->size() == entries;
}

// Counted in bits because a frame need not fill whole bytes: 3 x 3 pixels of one 1-bit sample take
// 9.
uint64_t NativeFrameBits(const FrameLayout& layout) {
  const uint64_t samples = layout.photometric == "YBR_FULL_422" && layout.samplesPerPixel == 3 ? 2 : layout.samplesPerPixel;
  return uint64_t{layout.rows} * layout.columns * samples * layout.bitsAllocated;
}

int64_t Luminance(int64_t red, int64_t green, int64_t blue) {
  const int64_t weighted = 299 * red + 587 * green + 114 * blue + 500;
  // Integer division truncates towards zero, so negative sums are rounded down by hand: -1000
  // gives -1 and -1001 gives -2.
  return weighted >= 0 ? weighted / 1000 : -((-weighted + 999) / 1000);
}

void ForEachValueStrip(const DecodedFrame& frame, const FrameLayout& layout, const SampleRule& rule,
                       const Palette* palette, const ValueStripVisitor& visit) {
  switch (frame.containerBits) {
    case 1:
      return Strips(frame, layout, rule, palette, LoadBit{frame.data, frame.firstBit}, visit);
    case 8:
      return Strips(frame, layout, rule, palette, Load8{frame.data}, visit);
    case 16:
      return frame.bigEndian ? Strips(frame, layout, rule, palette, Load16<true>{frame.data}, visit)
                             : Strips(frame, layout, rule, palette, Load16<false>{frame.data}, visit);
    default:
      return frame.bigEndian ? Strips(frame, layout, rule, palette, Load32<true>{frame.data}, visit)
                             : Strips(frame, layout, rule, palette, Load32<false>{frame.data}, visit);
  }
}

// Expects lowest <= highest, as the difference is cast to unsigned. For -1024..3071 the shift
// stays 0, and a window low of -2000.5 moves the base to -2001, since the span of 5072 still fits.
LevelRule ChooseLevelRule(int64_t lowest, int64_t highest, bool hasWindow, double windowLowStored) {
  LevelRule rule;
  while ((static_cast<uint64_t>(highest - lowest) >> rule.shift) > 65535u) ++rule.shift;
  rule.base = lowest;
  if (hasWindow && std::isfinite(windowLowStored) && windowLowStored < static_cast<double>(lowest)) {
    const double low = std::floor(windowLowStored);
    const double span = static_cast<double>(highest) - low;
    // The span is tested as a double before low is converted to int64_t. The shift is never raised
    // for the window: if the wider range does not fit, the base stays at lowest.
    if (span < 9.0e18 && (static_cast<uint64_t>(highest - static_cast<int64_t>(low)) >> rule.shift) <= 65535u)
      rule.base = static_cast<int64_t>(low);
  }
  return rule;
}

void ValuesToLevels(const int64_t* values, size_t count, const LevelRule& rule, uint16_t* levels) {
  for (size_t i = 0; i < count; ++i) {
    // A value below the base gives a negative level here, which the clamp lifts to 0.
    const int64_t level = (values[i] - rule.base) >> rule.shift;
    levels[i] = static_cast<uint16_t>(std::clamp<int64_t>(level, 0, 65535));
  }
}
