// Uncompressed pixel data: the frame is a slice of the value itself, nothing is copied, except
// for samples narrower than a word in big-endian OW, whose bytes are put back in order.
#include <algorithm>
#include <utility>

#include "DicomDecoder.h"
#include "DicomSamples.h"

namespace {

const char* const kSyntaxes[] = {
    "1.2.840.10008.1.2",        // Implicit VR Little Endian
    "1.2.840.10008.1.2.1",      // Explicit VR Little Endian
    "1.2.840.10008.1.2.1.99",   // Deflated Explicit VR Little Endian
    "1.2.840.10008.1.2.2",      // Explicit VR Big Endian
    nullptr,
};

bool DecodeNative(const FrameInput& input, const FrameLayout& layout, DecodedFrame* out, std::string* why) {
  if (input.fragments.size() != 1) {
    *why = "native pixel data is one value";
    return false;
  }
  const uint64_t frameBits = NativeFrameBits(layout);
  const uint64_t firstBit = frameBits * input.index;
  const ByteSpan& value = input.fragments[0];
  if (firstBit + frameBits > uint64_t{value.size} * 8) {
    *why = "the pixel data ends inside the frame";
    return false;
  }
  out->data = value.data + firstBit / 8;
  out->size = value.size - firstBit / 8;
  out->firstBit = firstBit % 8;
  if (layout.bigEndian && layout.words && layout.bitsAllocated < 16) {
    // The words holding the frame, from the even byte where its first word starts.
    const size_t start = firstBit / 16 * 2;
    const size_t stop = std::min<size_t>((firstBit + frameBits + 15) / 16 * 2, value.size);
    out->storage.assign(value.data + start, value.data + stop);
    for (size_t i = 0; i + 1 < out->storage.size(); i += 2) std::swap(out->storage[i], out->storage[i + 1]);
    out->data = out->storage.data() + (firstBit / 8 - start);
    out->size = out->storage.size() - (firstBit / 8 - start);
  }
  out->containerBits = layout.bitsAllocated;
  out->bigEndian = layout.bigEndian;
  out->planar = layout.planar;
  out->form = NativeFormOf(layout);
  out->compressedBytes = 0;
  return true;
}

}  // namespace

const DicomDecoder kNativeDecoder = {"native", kSyntaxes, false, true, DecodeNative};
