// From decoded samples to the values s of the level rule, and from s to levels (DicomImage.h
// states the rule). Every decoder's output goes through here, so masking, sign extension and
// colour are handled once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "DicomDecoder.h"

// Which bits of a sample are its value: bitsStored bits from lowBit (High Bit + 1 - Bits
// Stored) up, a two's complement number when isSigned.
struct SampleRule {
  uint32_t bitsStored = 16;
  uint32_t lowBit = 0;
  bool isSigned = false;
};

// A PALETTE COLOR lookup table: index s - firstIndex, clamped to the table, gives the colour.
struct Palette {
  std::vector<uint16_t> red, green, blue;
  int64_t firstIndex = 0;
};

// Expands a segmented palette table into table: units are the segmented data's entries (one
// per byte for 8-bit entries, one per word for 16-bit ones), read as discrete, linear and
// indirect segments (an indirect one names how many segments to take from which unit, its
// offset in two words, or four bytes, low first). Expands to at most entries values; false when
// the segments end early or are not understood.
bool ExpandSegmentedPalette(const std::vector<uint16_t>& units, bool bytes, size_t entries,
                            std::vector<uint16_t>* table);

// Bits one frame of native pixel data takes (YBR_FULL_422 keeps two samples per pixel).
uint64_t NativeFrameBits(const FrameLayout& layout);

// BT.601 luminance of an RGB triple: (299 R + 587 G + 114 B + 500) / 1000, rounded down.
int64_t Luminance(int64_t red, int64_t green, int64_t blue);

// Calls visit(values, count, firstPixel) for consecutive strips of the frame's pixel values s,
// in pixel order (row by row). palette: null unless the frame holds palette indices.
using ValueStripVisitor = std::function<void(const int64_t* values, size_t count, size_t firstPixel)>;
void ForEachValueStrip(const DecodedFrame& frame, const FrameLayout& layout, const SampleRule& rule,
                       const Palette* palette, const ValueStripVisitor& visit);

struct LevelRule {
  int64_t base = 0;
  uint32_t shift = 0;
};

// shift: the smallest that brings highest - lowest within 16 bits. base: lowest, or the
// window's low end in stored values (rounded down) when that is lower and the range still fits.
LevelRule ChooseLevelRule(int64_t lowest, int64_t highest, bool hasWindow, double windowLowStored);

// (s - base) >> shift for each value, kept within 0..65535.
void ValuesToLevels(const int64_t* values, size_t count, const LevelRule& rule, uint16_t* levels);
