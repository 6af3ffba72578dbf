// The decoder fuzzer's input, also read by the test that runs its regression inputs: 8 layout
// bytes, then the frame's fragments separated by "FRAG".
//   [0] decoder (index into the table's order)   [1] rows - 1   [2] columns - 1
//   [3] bit 0: 3 samples, bit 2: signed, bit 3: planar, bits 4-6: photometric
//   [4] bits allocated (0: 1, 1: 8, 2: 16, 3: 32)   [5] bits stored   [6] frame index
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DicomDecoder.h"

struct DecoderInput {
  const DicomDecoder* decoder = nullptr;
  FrameLayout layout;
  FrameInput input;  // its fragments point into the bytes read
};

// False when there are fewer than the 8 layout bytes.
inline bool ReadDecoderInput(const uint8_t* data, size_t size, DecoderInput* out) {
  static const DicomDecoder* const kDecoders[] = {&kNativeDecoder, &kRleDecoder, &kJpegDecoder,
                                                  &kJpegLsDecoder, &kJpeg2000Decoder, &kDeflateDecoder};
  static const char* const kPhotometric[] = {"MONOCHROME2", "MONOCHROME1", "RGB", "YBR_FULL",
                                             "YBR_FULL_422", "PALETTE COLOR", "YBR_RCT", "YBR_ICT"};
  static const uint32_t kBits[] = {1, 8, 16, 32};
  if (size < 8) return false;
  FrameLayout& layout = out->layout;
  layout.rows = data[1] + 1u;
  layout.columns = data[2] + 1u;
  layout.samplesPerPixel = data[3] & 1 ? 3 : 1;
  layout.isSigned = data[3] & 4;
  layout.planar = data[3] & 8;
  layout.photometric = kPhotometric[(data[3] >> 4) & 7];
  layout.bitsAllocated = kBits[data[4] & 3];
  layout.bitsStored = data[5] % layout.bitsAllocated + 1;
  out->input = FrameInput{};
  out->input.index = data[6] & 3;
  out->input.threads = 1;
  const uint8_t* p = data + 8;
  const uint8_t* end = data + size;
  while (true) {
    const uint8_t* cut = static_cast<const uint8_t*>(memmem(p, end - p, "FRAG", 4));
    out->input.fragments.push_back(ByteSpan{p, static_cast<size_t>((cut ? cut : end) - p)});
    if (!cut) break;
    p = cut + 4;
  }
  out->decoder = kDecoders[data[0] % 6];
  // Native data is one value, not fragments.
  if (out->decoder == &kNativeDecoder && out->input.fragments.size() > 1) out->input.fragments.resize(1);
  return true;
}
