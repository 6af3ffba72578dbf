// What the window asks of a RAW layout besides the load: its words, the guess's verdict on it
// and a small picture of the file as it lays it out.
#include "Imaging.h"
#include "ImagingInternal.h"

#include <algorithm>
#include <limits>

namespace {

// The samples after the header.
uint64_t SamplesAfterOffset(const RawLayout& layout, uint64_t size) {
  // A header that reaches or passes the end of the file leaves no samples, and testing this first
  // keeps the unsigned subtraction from wrapping. Bytes at the end that make no whole sample are
  // dropped by the division.
  return size > layout.offset ? (size - layout.offset) / SampleBytes(layout.sample) : 0;
}

// A sampled row is read whole up to this many bytes, else sample by sample.
constexpr size_t kWholeRowBytes = size_t(256) << 10;

}  // namespace

bool SameRawLayout(const RawLayout& a, const RawLayout& b) {
  return a.width == b.width && a.height == b.height && a.offset == b.offset &&
         a.sample == b.sample && a.bigEndian == b.bigEndian && a.frames == b.frames;
}

RawLayout LayoutOf(const ImageSource& source) {
  const ImageFacts facts = source.Facts();
  RawLayout layout;
  layout.width = source.width();
  layout.height = source.height();
  layout.frames = source.frames();
  layout.offset = facts.offset;
  layout.sample = facts.sample;
  layout.bigEndian = facts.bigEndian;
  return layout;
}

// Width 0 asks for the width the file's size implies: 2,000,000 bytes of 16-bit samples without a
// header and 1000 rows give 1000 columns. The result is 0 when the file has fewer samples than
// rows, so callers must be ready for that.
uint32_t RawLayoutColumns(const RawLayout& layout, uint64_t size) {
  if (layout.width != 0) return layout.width;
  const uint32_t height = layout.height != 0 ? layout.height : kDefaultRawHeight;
  // Capped before the cast, which would otherwise keep only the low 32 bits of a larger quotient.
  return static_cast<uint32_t>(
      std::min<uint64_t>(SamplesAfterOffset(layout, size) / height, UINT32_MAX));
}

std::string RawLayoutText(const RawLayout& layout, uint64_t size) {
  const uint32_t height = layout.height != 0 ? layout.height : kDefaultRawHeight;
  std::string text = std::to_string(RawLayoutColumns(layout, size)) + " x " +
                     std::to_string(height) + " " + SampleTypeName(layout.sample);
  if (layout.bigEndian && SampleBytes(layout.sample) > 1) text += " big-endian";
  if (layout.frames != 1) text += " x " + std::to_string(layout.frames) + " frames";
  if (layout.offset != 0) text += " after " + std::to_string(layout.offset) + " header bytes";
  return text;
}

// Expects the guesses best first, as only the front one is ever proposed. *better is written only
// when the result is true.
bool BetterRawLayout(const std::vector<RawLayoutGuess>& guesses, const RawLayout& given,
                     uint64_t size, RawLayoutGuess* better) {
  if (guesses.empty()) return false;
  const RawLayoutGuess& best = guesses.front();
  // Zero width and height are replaced by what they stand for; otherwise a layout left open would
  // never equal a guess with the same real size.
  RawLayout asRead = given;
  asRead.width = RawLayoutColumns(given, size);
  if (asRead.height == 0) asRead.height = kDefaultRawHeight;
  const RawLayout& b = best.layout;
  // The offset is not compared: a best guess that differs from the given layout in the header
  // length alone is no reason to propose it.
  if (b.width == asRead.width && b.height == asRead.height && b.frames == asRead.frames &&
      b.sample == asRead.sample && b.bigEndian == asRead.bigEndian) {
    return false;
  }
  // A given layout that is not among the guesses keeps an infinite score, so for a finite best
  // score the margin test below cannot hold the proposal back.
  double givenScore = std::numeric_limits<double>::infinity();
  for (const RawLayoutGuess& guess : guesses)
    if (SameRawLayout(guess.layout, asRead)) givenScore = guess.score;
  // Lower scores are better. The best guess must be good in itself and also beat the given layout
  // by the margin, so near ties leave the given layout alone.
  if (best.score >= kLayoutShowsRows || givenScore - best.score < kLayoutClearlyBetter)
    return false;
  *better = best;
  return true;
}

// Picks single samples on an even grid, without averaging, and reads only the first frame, as
// layout.frames plays no part. *out is touched only on success.
LoadResult PreviewRawLayout(const std::string& path, const RawLayout& layout, uint32_t maxSide,
                            bool invert, DisplayPicture* out) {
  imaging_internal::FileHandle file;
  uint64_t size = 0;
  LoadResult result = imaging_internal::OpenImageFile(path, &file, &size);
  if (!result.ok()) return result;
  if (size == 0) return {LoadReason::Empty};
  const uint32_t width = RawLayoutColumns(layout, size);
  const uint32_t height = layout.height != 0 ? layout.height : kDefaultRawHeight;
  const unsigned bytes = SampleBytes(layout.sample);
  // Zero when the width is 0, which is why the condition below tests the width before it divides
  // by this.
  const uint64_t rowBytes = uint64_t{width} * bytes;
  // UINT64_MAX stands for more than any file holds; the sums below cannot overflow.
  const uint64_t needed = width == 0 || layout.offset > size ||
                                  height > UINT64_MAX / 2 / rowBytes
                              ? UINT64_MAX
                              : layout.offset + rowBytes * height;
  if (width == 0 || needed > size) {
    return RefusedBecause("the layout needs " +
                          (needed == UINT64_MAX ? std::string("more") : std::to_string(needed)) +
                          " bytes, the file holds " + std::to_string(size));
  }
  maxSide = std::max<uint32_t>(maxSide, 1);
  // The longer side gets maxSide pixels, the shorter its share, at least one.
  const double scale = std::min(1.0, double(maxSide) / std::max(width, height));
  // 4000 x 3000 with maxSide 1000 gives scale 0.25 and 1000 x 750. The scale never exceeds 1, so a
  // small image keeps its size.
  const uint32_t outW = std::max<uint32_t>(1, static_cast<uint32_t>(width * scale));
  const uint32_t outH = std::max<uint32_t>(1, static_cast<uint32_t>(height * scale));
  std::vector<uint8_t> samples(size_t(outW) * outH * bytes);
  std::vector<uint8_t> row;
  for (uint32_t y = 0; y < outH; ++y) {
    // Rounds down and stays below height: with 3000 rows shown as 750, row 1 comes from row 4 and
    // row 749 from row 2996.
    const uint64_t sourceRow = uint64_t{y} * height / outH;
    const uint64_t rowStart = layout.offset + sourceRow * rowBytes;
    uint8_t* to = samples.data() + size_t(y) * outW * bytes;
    // One read serves all columns of a moderate row. For a longer one, fetching just the outW
    // samples needed also keeps the row buffer bounded.
    if (rowBytes <= kWholeRowBytes) {
      row.resize(rowBytes);
      if (!imaging_internal::ReadExactlyAt(file.fd(), row.data(), row.size(), rowStart))
        return {LoadReason::ReadError};
      for (uint32_t x = 0; x < outW; ++x) {
        const uint64_t column = uint64_t{x} * width / outW;
        // The bytes keep the file's order here; the scan and the conversion below are told of it
        // through layout.bigEndian.
        std::copy_n(row.data() + column * bytes, bytes, to + size_t(x) * bytes);
      }
      continue;
    }
    for (uint32_t x = 0; x < outW; ++x) {
      const uint64_t column = uint64_t{x} * width / outW;
      if (!imaging_internal::ReadExactlyAt(file.fd(), to + size_t(x) * bytes, bytes,
                                           rowStart + column * bytes))
        return {LoadReason::ReadError};
    }
  }
  const size_t count = size_t(outW) * outH;
  // The range covers the picked samples only, so for types mapped by their range the levels can
  // differ from those of a full load.
  const SampleRange range = ScanSamples(samples.data(), count, layout.sample, layout.bigEndian);
  std::vector<uint16_t> levels(count);
  SamplesToLevels(samples.data(), count, layout.sample, layout.bigEndian,
                  MappingFor(layout.sample, range), levels.data());
  // There is at least one level, as outW and outH are at least 1, so both iterators can be
  // dereferenced.
  const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
  // At least 1, so that a flat picture does not divide by zero; its pixels all become 0, or 255
  // when inverted.
  const double span = std::max(1, int{*high} - int{*low});
  DisplayPicture picture;
  picture.width = outW;
  picture.height = outH;
  picture.pixels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // With levels 1000 to 3000, level 2000 gives 127.5, and the added 0.5 makes the cast round it
    // to 128.
    const auto gray = static_cast<uint8_t>((levels[i] - *low) * 255.0 / span + 0.5);
    picture.pixels[i] = invert ? static_cast<uint8_t>(255 - gray) : gray;
  }
  *out = std::move(picture);
  return result;
}
