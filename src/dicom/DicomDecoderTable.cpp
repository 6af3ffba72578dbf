// The ordered table of pixel decoders: the first whose list holds the transfer syntax decodes.
#include <iterator>

#include "DicomDecoder.h"

namespace {

// The table stores addresses, so it relies on no initialisation order between the decoders' files.
const DicomDecoder* const kDecoders[] = {
    &kNativeDecoder, &kRleDecoder, &kJpegDecoder, &kJpegLsDecoder, &kJpeg2000Decoder, &kDeflateDecoder,
};

}  // namespace

const DicomDecoder* FindDecoder(const std::string& transferSyntaxUid) {
  // The match is exact: a UID still carrying a padding byte finds no decoder.
  for (const DicomDecoder* decoder : kDecoders)
    for (const char* const* uid = decoder->transferSyntaxes; *uid != nullptr; ++uid)
      if (transferSyntaxUid == *uid) return decoder;
  return nullptr;
}

PixelForm FormOf(const FrameLayout& layout) {
  const std::string& photometric = layout.photometric;
  if (layout.samplesPerPixel != 3) return PixelForm::kGrey;
  // Tested before the prefix below, which would also match YBR_ICT and YBR_RCT and make them kYbr.
  if (photometric == "RGB" || photometric == "YBR_ICT" || photometric == "YBR_RCT") return PixelForm::kRgb;
  if (photometric.compare(0, 4, "YBR_") == 0) return PixelForm::kYbr;
  return PixelForm::kGrey;
}

PixelForm NativeFormOf(const FrameLayout& layout) {
  const PixelForm form = FormOf(layout);
  // Three samples are still required: with samplesPerPixel 1, FormOf has already answered kGrey.
  return form == PixelForm::kYbr && layout.photometric == "YBR_FULL_422" ? PixelForm::kYbr422 : form;
}

ByteSpan Contiguous(const std::vector<ByteSpan>& fragments, std::vector<uint8_t>* joined) {
  // Here *joined stays untouched and the span points at the fragment's own bytes.
  if (fragments.size() == 1) return fragments[0];
  size_t total = 0;
  for (const ByteSpan& f : fragments) total += f.size;
  joined->clear();
  joined->reserve(total);
  for (const ByteSpan& f : fragments) joined->insert(joined->end(), f.data, f.data + f.size);
  // The span points into *joined, which must outlive it unchanged; no fragments give size 0.
  return ByteSpan{joined->data(), joined->size()};
}
