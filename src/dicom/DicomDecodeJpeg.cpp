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

// After the first scan the IJG library reads the markers between scans and skips the segments
// it has no use for through GDCM's source, which spins for ever once a segment's length runs
// past the end of the data. So every marker segment from there to EOI must lie within it.
bool SegmentsWithinData(const ByteSpan& data, size_t from, std::string* why) {
  const uint8_t* p = data.data;
  const size_t n = data.size;
  for (size_t i = from; i + 1 < n; ++i) {
    if (p[i] != 0xFF) continue;
    const uint8_t marker = p[i + 1];
    // Stuffing, fill, TEM, RSTn and SOI carry no length.
    if (marker == 0x00 || marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (marker == 0xD9) return true;  // EOI: nothing after it is read
    const size_t length = n - i < 4 ? 0 : size_t(p[i + 2]) << 8 | p[i + 3];
    if (length < 2 || length > n - i - 2) {
      *why = "JPEG data has a marker segment that runs past the end of the data";
      return false;
    }
    i += 1 + length;
  }
  return true;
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
  if (!ReadJpegFrameHeader(data, IsJpegFrame, "JPEG", &shape, why) || !ShapeMatches(shape, layout, "JPEG", why) ||
      !SegmentsWithinData(data, shape.scanData, why))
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

const DicomDecoder kJpegDecoder = {"JPEG", kSyntaxes, true, true, DecodeJpeg};
