// Conversions of the 16-bit samples to 8-bit display bytes, the histogram copy and the
// automatic level window.
#include "RAWProcessor.h"

#include "ParallelBlocks.h"

#include <algorithm>
#include <ctime>

namespace {

// 1/257 rounded to single precision: 65535 * (1/257) = 255 maps the 16-bit range onto bytes.
constexpr float kInverse257 = 0.0038910506f;

// A full-range product: below 255 it is truncated; 255 and above, or not a number (level 0
// times the infinite scale of an all-zero image), give 255.
inline uint8_t FullRangeByte(float v) { return v < 255.0f ? static_cast<uint8_t>(static_cast<int>(v)) : 255; }

// XOR with 255 is 255 - byte.
inline uint8_t InvertMask(bool invert) { return invert ? 255 : 0; }

// Samples converted between two calls of a conversion's goOn: some ten milliseconds of work,
// in few parallel regions (each one waits for the slowest thread of its team).
constexpr uint32_t kConversionBlock = 64u << 20;

// out[i] = byteOf(samples[i]) for every i in [0, count), on the team; in blocks of
// kConversionBlock with goOn told after each when it is given. False when goOn stopped it.
// Each block reads its samples from its own start, so the loop stays the plain vector loop.
template <typename ByteOf>
bool ConvertInBlocks(uint8_t* out, const uint16_t* samples, uint32_t count, ByteOf byteOf,
                     const ConversionProgress& goOn) {
  const uint32_t block = goOn ? kConversionBlock : count;
  for (uint32_t first = 0; first < count;) {
    const uint32_t n = std::min(block, count - first);
    const uint16_t* in = samples + first;
    ParallelFill(out + first, n, [in, byteOf](uint32_t i) { return byteOf(in[i]); });
    first += n;
    if (goOn && !goOn(first, count)) return false;
  }
  return true;
}

}  // namespace

bool RAWProcessor::Get8bitDownscaled(std::vector<uint8_t>& out, int mode, bool invert,
                                     const ConversionProgress& goOn) {
  if (!loaded || pixels.empty()) return false;
  float scale;
  if (mode == 0) {
    scale = 255.0f / static_cast<float>(maxLevel);
  } else if (mode == 1) {
    scale = 65535.0f / static_cast<float>(maxLevel) * kInverse257;
  } else {
    out.assign(pixelCount, 0);
    return filter == nullptr ? true : filter->Convert(pixels, out);
  }
  out.resize(pixelCount);  // every byte is overwritten below
  const uint8_t mask = InvertMask(invert);
  return ConvertInBlocks(out.data(), pixels.data(), pixelCount, [=](uint16_t sample) {
    return static_cast<uint8_t>(FullRangeByte(static_cast<float>(sample) * scale) ^ mask);
  }, goOn);
}

bool RAWProcessor::GetWindowed8bit(const LevelWindow& window, std::vector<uint8_t>& out, bool invert,
                                   const ConversionProgress& goOn) {
  if (window.stamp == 0) return false;
  const float lo = window.low;
  const float hi = window.high;
  const float scale = 255.0f / (hi - lo);
  out.resize(pixelCount);  // every byte is overwritten below
  const uint8_t mask = InvertMask(invert);
  if (lo == hi) {
    // Every clamped level is low: 0 times the infinite scale is not a number, which gives 0.
    return ConvertInBlocks(out.data(), pixels.data(), pixelCount, [mask](uint16_t) { return mask; },
                           goOn);
  }
  // Otherwise the product is finite and lies between 0 and 255 plus the scale's rounding
  // error, far below 256, so truncating it gives 255 exactly where it reaches 255: the loop
  // needs no tests and runs in vector lanes.
  return ConvertInBlocks(out.data(), pixels.data(), pixelCount, [=](uint16_t sample) {
    const float s = sample;
    const float c = s > hi ? hi : std::max(s, lo);
    return static_cast<uint8_t>(static_cast<int>((c - lo) * scale) ^ mask);
  }, goOn);
}

bool RAWProcessor::GetLookedUp8bit(const uint8_t* grays, std::vector<uint8_t>& out, bool invert,
                                   const ConversionProgress& goOn) {
  out.resize(pixelCount);  // every byte is overwritten below
  const uint8_t mask = InvertMask(invert);
  return ConvertInBlocks(out.data(), pixels.data(), pixelCount,
                         [=](uint16_t sample) { return static_cast<uint8_t>(grays[sample] ^ mask); }, goOn);
}

bool RAWProcessor::GetHistogram(std::vector<uint32_t>& out) {
  if (!loaded || topLevel == 0) return false;
  out.assign(histogram.begin(), histogram.begin() + topLevel);
  return true;
}

bool RAWProcessor::GetAutoLevelWindow(LevelWindow& window) {
  if (topLevel == 0) return false;
  window.stamp = static_cast<uint32_t>(std::time(nullptr));
  // Runs of levels where the halved running count stays dense. A run still open at the last
  // visited level has no end and is not used.
  struct Run {
    uint32_t start;
    uint32_t end;
  };
  std::vector<Run> runs;
  uint32_t smoothed = 0;
  bool open = false;
  uint32_t start = 0;
  for (uint32_t level = 0; level < maxLevel; ++level) {
    smoothed = (smoothed + histogram[level]) / 2;
    if (smoothed > 100 && !open) {
      open = true;
      start = level;
    } else if (smoothed < 100 && open) {
      open = false;
      runs.push_back({start, level});
    }
  }
  if (runs.empty()) {
    window.low = 0;
    window.high = 65535;
    return false;
  }
  size_t widest = 0;
  size_t second = runs.size();  // none yet
  for (size_t i = 1; i < runs.size(); ++i) {
    const uint32_t w = runs[i].end - runs[i].start;
    if (w > runs[widest].end - runs[widest].start) {
      second = widest;
      widest = i;
    } else if (second == runs.size() || w > runs[second].end - runs[second].start) {
      second = i;
    }
  }
  window.low = static_cast<uint16_t>(runs[widest].start);
  window.high = static_cast<uint16_t>(second < runs.size() && second > widest ? runs[second].end
                                                                                : runs[widest].end);
  return true;
}
