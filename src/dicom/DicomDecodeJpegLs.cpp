// JPEG-LS lossless and near-lossless through GDCM's JPEG-LS codec (CharLS).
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

bool DecodeJpegLs(const FrameInput& input, const FrameLayout& layout, DecodedFrame* out, std::string* why) {
  std::vector<uint8_t> joined;
  const ByteSpan data = Contiguous(input.fragments, &joined);
  CodestreamShape shape;
  if (!ReadJpegFrameHeader(data, IsJpegLsFrame, "JPEG-LS", &shape, why) ||
      !ShapeMatches(shape, layout, "JPEG-LS", why))
    return false;
  gdcm::JPEGLSCodec codec;
  return DecodeWithGdcm(codec, data, layout, shape, shape.precision <= 8 ? 8 : 16, "JPEG-LS", out, why);
}

}  // namespace

const DicomDecoder kJpegLsDecoder = {"JPEG-LS", kSyntaxes, true, DecodeJpegLs};
