// Uncompressed pixel data: the frame is a slice of the value itself, nothing is copied.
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
  out->containerBits = layout.bitsAllocated;
  out->bigEndian = layout.bigEndian;
  out->planar = layout.planar;
  out->form = FormOf(layout) == PixelForm::kYbr && layout.photometric == "YBR_FULL_422" ? PixelForm::kYbr422 : FormOf(layout);
  out->compressedBytes = 0;
  return true;
}

}  // namespace

const DicomDecoder kNativeDecoder = {"native", kSyntaxes, false, DecodeNative};
