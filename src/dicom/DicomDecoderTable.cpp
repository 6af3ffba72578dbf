// The ordered table of pixel decoders: the first whose list holds the transfer syntax decodes.
#include <iterator>

#include "DicomDecoder.h"

namespace {

const DicomDecoder* const kDecoders[] = {
    &kNativeDecoder, &kRleDecoder, &kJpegDecoder, &kJpegLsDecoder, &kJpeg2000Decoder,
};

}  // namespace

const DicomDecoder* FindDecoder(const std::string& transferSyntaxUid) {
  for (const DicomDecoder* decoder : kDecoders)
    for (const char* const* uid = decoder->transferSyntaxes; *uid != nullptr; ++uid)
      if (transferSyntaxUid == *uid) return decoder;
  return nullptr;
}

PixelForm FormOf(const std::string& photometric) {
  if (photometric == "RGB" || photometric == "YBR_ICT" || photometric == "YBR_RCT") return PixelForm::kRgb;
  if (photometric.compare(0, 4, "YBR_") == 0) return PixelForm::kYbr;
  return PixelForm::kGrey;
}

size_t TotalBytes(const std::vector<ByteSpan>& fragments) {
  size_t total = 0;
  for (const ByteSpan& f : fragments) total += f.size;
  return total;
}

std::vector<uint8_t> JoinFragments(const std::vector<ByteSpan>& fragments) {
  std::vector<uint8_t> joined;
  joined.reserve(TotalBytes(fragments));
  for (const ByteSpan& f : fragments) joined.insert(joined.end(), f.data, f.data + f.size);
  return joined;
}
