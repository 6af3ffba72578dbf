// JPEG Baseline, Extended and Lossless through GDCM's JPEG codec (its 8, 12 and 16-bit builds of
// the IJG library), after the frame header has been checked against the data set. A frame of
// one sample per pixel goes to the build for its precision directly, through its stream
// interface: GDCM's JPEG codec would only copy the codestream and the samples three times more.
#include <gdcmJPEG12Codec.h>
#include <gdcmJPEG16Codec.h>
#include <gdcmJPEG8Codec.h>
#include <gdcmJPEGCodec.h>

#include "DicomDecoder.h"
#include "DicomGdcm.h"

namespace {

const char* const kSyntaxes[] = {
    "1.2.840.10008.1.2.4.50",  // Baseline (Process 1)
    "1.2.840.10008.1.2.4.51",  // Extended (Process 2 & 4)
    "1.2.840.10008.1.2.4.57",  // Lossless, Non-Hierarchical (Process 14)
    "1.2.840.10008.1.2.4.70",  // Lossless, Non-Hierarchical, First-Order Prediction
    nullptr,
};

// SOF0 to SOF15 except DHT (C4), JPG (C8) and DAC (CC).
bool IsJpegFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

template <class Codec>
bool DecodeGrey(const ByteSpan& data, const FrameLayout& layout, const CodestreamShape& shape, uint32_t codecBits,
                DecodedFrame* out, std::string* why) {
  Codec codec;
  const StreamDecode decode = [&](std::istream& is, std::ostream& os) { return codec.DecodeByStreams(is, os); };
  return DecodeStreamWithGdcm(codec, decode, data, layout, shape, codecBits, "JPEG", out, why);
}

bool DecodeJpeg(const FrameInput& input, const FrameLayout& layout, DecodedFrame* out, std::string* why) {
  std::vector<uint8_t> joined;
  const ByteSpan data = Contiguous(input.fragments, &joined);
  CodestreamShape shape;
  if (!ReadJpegFrameHeader(data, IsJpegFrame, "JPEG", &shape, why) || !ShapeMatches(shape, layout, "JPEG", why))
    return false;
  // The codec picks its decoder by the sample width it is told.
  const uint32_t codecBits = shape.precision <= 8 ? 8 : shape.precision <= 12 ? 12 : 16;
  if (layout.samplesPerPixel == 1) {
    switch (codecBits) {
      case 8: return DecodeGrey<gdcm::JPEG8Codec>(data, layout, shape, codecBits, out, why);
      case 12: return DecodeGrey<gdcm::JPEG12Codec>(data, layout, shape, codecBits, out, why);
      default: return DecodeGrey<gdcm::JPEG16Codec>(data, layout, shape, codecBits, out, why);
    }
  }
  gdcm::JPEGCodec codec;
  return DecodeWithGdcm(codec, data, layout, shape, codecBits, "JPEG", out, why);
}

}  // namespace

const DicomDecoder kJpegDecoder = {"JPEG", kSyntaxes, true, DecodeJpeg};
