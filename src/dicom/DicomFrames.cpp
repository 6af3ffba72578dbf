#include "DicomFrames.h"

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }

// Where a fragment that starts a codestream begins: JPEG and JPEG-LS (SOI), JPEG 2000 (SOC SIZ
// or a JP2 signature box). RLE frames are one fragment each, so they never need this.
bool StartsCodestream(const ByteSpan& f) {
  const uint8_t* p = f.data;
  if (f.size >= 2 && p[0] == 0xFF && p[1] == 0xD8) return true;
  if (f.size >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51) return true;
  return f.size >= 8 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 12 && p[4] == 'j' && p[5] == 'P';
}

bool Fail(FrameSplit* split, bool incomplete, const std::string& why) {
  split->frames.clear();
  split->incomplete = incomplete;
  split->why = why;
  return false;
}

// Groups fragments by the offset of each frame's first item, counted from the first item after
// the basic offset table (8 bytes of item header per fragment).
bool SplitByOffsets(const std::vector<ByteSpan>& fragments, const std::vector<uint64_t>& offsets, FrameSplit* split) {
  std::vector<uint64_t> starts;
  uint64_t at = 0;
  for (const ByteSpan& f : fragments) {
    starts.push_back(at);
    at += 8 + f.size;
  }
  size_t next = 0;
  for (size_t frame = 0; frame < offsets.size(); ++frame) {
    while (next < starts.size() && starts[next] < offsets[frame]) ++next;
    if (next == starts.size()) return Fail(split, true, "the offset table points past the last fragment");
    if (starts[next] != offsets[frame]) return Fail(split, false, "the offset table points inside a fragment");
    if (frame > 0 && offsets[frame] <= offsets[frame - 1]) return Fail(split, false, "the offset table is not in order");
  }
  for (size_t frame = 0; frame < offsets.size(); ++frame) {
    const uint64_t end = frame + 1 < offsets.size() ? offsets[frame + 1] : at;
    std::vector<ByteSpan> parts;
    for (size_t i = 0; i < fragments.size(); ++i)
      if (starts[i] >= offsets[frame] && starts[i] < end) parts.push_back(fragments[i]);
    split->frames.push_back(parts);
  }
  return true;
}

}  // namespace

bool SplitFrames(const std::vector<ByteSpan>& items, uint32_t frames, const std::vector<uint64_t>& extendedOffsets,
                 const std::vector<uint64_t>& extendedLengths, FrameSplit* split) {
  split->frames.clear();
  if (items.size() < 2) return Fail(split, true, "the pixel data holds no fragment");
  const ByteSpan& table = items[0];
  const std::vector<ByteSpan> fragments(items.begin() + 1, items.end());

  if (!extendedOffsets.empty()) {
    if (extendedOffsets.size() != frames || extendedLengths.size() != frames)
      return Fail(split, false, "the extended offset table does not list every frame");
    if (!SplitByOffsets(fragments, extendedOffsets, split)) return false;
    // The lengths say how much of the frame's fragments is the frame.
    for (size_t frame = 0; frame < frames; ++frame) {
      uint64_t total = 0;
      for (const ByteSpan& f : split->frames[frame]) total += f.size;
      if (extendedLengths[frame] > total)
        return Fail(split, true, "a frame is longer than its fragments");
    }
    return true;
  }
  if (table.size >= 4) {
    std::vector<uint64_t> offsets;
    for (size_t i = 0; i + 4 <= table.size; i += 4) offsets.push_back(Le32(table.data + i));
    if (offsets.size() == frames) return SplitByOffsets(fragments, offsets, split);
    // A table that does not match the frames is ignored, as other readers do.
  }
  if (frames == 1) {
    split->frames.push_back(fragments);
    return true;
  }
  if (fragments.size() == frames) {
    for (const ByteSpan& f : fragments) split->frames.push_back({f});
    return true;
  }
  if (fragments.size() < frames)
    return Fail(split, true, std::to_string(frames) + " frames in " + std::to_string(fragments.size()) + " fragments");
  for (const ByteSpan& f : fragments) {
    if (StartsCodestream(f) || split->frames.empty()) split->frames.emplace_back();
    split->frames.back().push_back(f);
  }
  if (split->frames.size() != frames)
    return Fail(split, split->frames.size() < frames,
                "the fragments hold " + std::to_string(split->frames.size()) + " frames where " + std::to_string(frames) + " are listed");
  return true;
}
