// JPEG-LS lossless and near-lossless through GDCM's JPEG-LS codec (CharLS).
//
// CharLS reads scan data up to the first marker after it. When the data ends first, in the
// middle of a long run of zero bits, its bit reader counts on past the end, one bit at a time,
// until its 32-bit count of cached bits wraps: seconds per frame for a few bytes of input. So
// the codec is handed the data up to its last end-of-image marker, where every scan must stop;
// CharLS needs that marker after the last scan anyway and ignores what follows it.
#include <gdcmJPEGLSCodec.h>

#include "DicomDecoder.h"
#include "DicomGdcm.h"

namespace {

const char* const kSyntaxes[] = {
    "1.2.840.10008.1.2.4.80",  // Lossless
    "1.2.840.10008.1.2.4.81",  // Near-Lossless
    nullptr,
};

bool IsJpegLsFrame(uint8_t marker) { return marker == 0xF7; }  // SOF55

// The data up to and with its last EOI marker (padding and anything else after it dropped).
bool CutAtEndOfImage(ByteSpan* data, std::string* why) {
  for (size_t end = data->size; end >= 2; --end) {
    if (data->data[end - 2] == 0xFF && data->data[end - 1] == 0xD9) {
      data->size = end;
      return true;
    }
  }
  *why = "JPEG-LS data has no end-of-image marker";
  return false;
}

bool DecodeJpegLs(const FrameInput& input, const FrameLayout& layout, DecodedFrame* out, std::string* why) {
  std::vector<uint8_t> joined;
  ByteSpan data = Contiguous(input.fragments, &joined);
  CodestreamShape shape;
  if (!CutAtEndOfImage(&data, why) || !ReadJpegFrameHeader(data, IsJpegLsFrame, "JPEG-LS", &shape, why) ||
      !ShapeMatches(shape, layout, "JPEG-LS", why))
    return false;
  gdcm::JPEGLSCodec codec;
  return DecodeWithGdcm(codec, data, layout, shape, shape.precision <= 8 ? 8 : 16, "JPEG-LS", out, why);
}

}  // namespace

const DicomDecoder kJpegLsDecoder = {"JPEG-LS", kSyntaxes, true, true, DecodeJpegLs};
