// JPEG 2000 (Part 1) and High-Throughput JPEG 2000 through GDCM's JPEG 2000 codec (OpenJPEG,
// which decodes HT code blocks since 2.5), with the decoder's own threads.
//
// GDCM copies the decoded components by the size the codestream gives into a buffer sized by
// the data set, and reports success for a codestream OpenJPEG could not finish; so the main
// header and every tile-part are checked here first: a size that differs from the data set, or
// a codestream cut short, never reaches it.
#include <gdcmJPEG2000Codec.h>

#include <cstring>

#include "DicomDecoder.h"
#include "DicomGdcm.h"

namespace {

const char* const kSyntaxes[] = {
    "1.2.840.10008.1.2.4.90",   // Lossless Only
    "1.2.840.10008.1.2.4.91",   // lossless or lossy
    "1.2.840.10008.1.2.4.201",  // High-Throughput, Lossless Only
    "1.2.840.10008.1.2.4.202",  // High-Throughput with RPCL Options, Lossless Only
    "1.2.840.10008.1.2.4.203",  // High-Throughput
    nullptr,
};

constexpr uint16_t kSoc = 0xFF4F, kSiz = 0xFF51, kSot = 0xFF90, kEoc = 0xFFD9;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The codestream inside a JP2 file (its "jp2c" box), or the data itself; null when a JP2 file
// has no codestream box.
const uint8_t* FindCodestream(const ByteSpan& span, size_t* size) {
  const uint8_t* data = span.data;
  const size_t n = span.size;
  static const uint8_t kJp2Signature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10};
  if (n < sizeof kJp2Signature || std::memcmp(data, kJp2Signature, sizeof kJp2Signature) != 0) {
    *size = n;
    return data;
  }
  size_t pos = 0;
  while (n - pos >= 8) {
    uint64_t length = Be32(data + pos);
    size_t header = 8;
    if (length == 1) {
      if (n - pos < 16) return nullptr;
      length = uint64_t{Be32(data + pos + 8)} << 32 | Be32(data + pos + 12);
      header = 16;
    } else if (length == 0) {
      length = n - pos;
    }
    if (length < header || length > n - pos) return nullptr;
    if (std::memcmp(data + pos + 4, "jp2c", 4) == 0) {
      *size = length - header;
      return data + pos + header;
    }
    pos += length;
  }
  return nullptr;
}

bool Damaged(const char* what, std::string* why) {
  *why = std::string("JPEG 2000 data ") + what;
  return false;
}

// Reads the image and tile sizes from SIZ and walks every tile-part to the end of the
// codestream.
bool CheckCodestream(const uint8_t* p, size_t n, CodestreamShape* shape, std::string* why) {
  if (n < 4 || Be16(p) != kSoc || Be16(p + 2) != kSiz) return Damaged("does not start with SOC and SIZ", why);
  if (n < 4 + 40) return Damaged("ends inside its image header", why);
  const uint8_t* siz = p + 4;
  const size_t lsiz = Be16(siz);
  const uint32_t xsiz = Be32(siz + 4), ysiz = Be32(siz + 8), xosiz = Be32(siz + 12), yosiz = Be32(siz + 16);
  const uint32_t xtsiz = Be32(siz + 20), ytsiz = Be32(siz + 24), xtosiz = Be32(siz + 28), ytosiz = Be32(siz + 32);
  const uint16_t csiz = Be16(siz + 36);
  if (csiz == 0 || lsiz != 38u + 3u * csiz || n - 4 < lsiz) return Damaged("has a damaged image header", why);
  if (xsiz <= xosiz || ysiz <= yosiz || xtsiz == 0 || ytsiz == 0 || xtosiz > xosiz || ytosiz > yosiz ||
      uint64_t{xtosiz} + xtsiz <= xosiz || uint64_t{ytosiz} + ytsiz <= yosiz)
    return Damaged("has an impossible image or tile size", why);
  const uint8_t depth = siz[38];
  for (uint16_t c = 0; c < csiz; ++c) {
    const uint8_t* component = siz + 38 + 3 * c;
    if (component[0] != depth || component[1] != 1 || component[2] != 1)
      return Damaged("has components of different depths or subsampled components", why);
  }
  shape->columns = xsiz - xosiz;
  shape->rows = ysiz - yosiz;
  shape->components = csiz;
  shape->precision = (depth & 0x7F) + 1u;
  if (shape->precision > 16) return Damaged("has samples of more than 16 bits", why);
  const uint64_t tiles = uint64_t{(xsiz - xtosiz + xtsiz - 1) / xtsiz} * ((ysiz - ytosiz + ytsiz - 1) / ytsiz);

  // Main header markers up to the first tile-part.
  size_t pos = 4 + lsiz;
  while (true) {
    if (n - pos < 4) return Damaged("ends inside its main header", why);
    const uint16_t marker = Be16(p + pos);
    if (marker == kSot) break;
    if ((marker >> 8) != 0xFF) return Damaged("has no marker where its main header goes on", why);
    const size_t length = Be16(p + pos + 2);
    if (length < 2 || length > n - pos - 2) return Damaged("has a marker segment that runs past its end", why);
    pos += 2 + length;
  }
  // Tile-parts: each SOT gives its length; the last may give 0, running to EOC.
  while (true) {
    if (n - pos < 2) return Damaged("ends before its end-of-codestream marker", why);
    const uint16_t marker = Be16(p + pos);
    if (marker == kEoc) return true;
    if (marker != kSot) return Damaged("has no tile-part where one should start", why);
    if (n - pos < 12 || Be16(p + pos + 2) != 10) return Damaged("ends inside a tile-part header", why);
    if (Be16(p + pos + 4) >= tiles) return Damaged("has a tile-part of a tile that does not exist", why);
    const uint32_t psot = Be32(p + pos + 6);
    if (psot == 0) {
      // Runs to EOC: the data must end with it (padding after it aside).
      size_t end = n;
      while (end > pos + 12 && p[end - 1] == 0) --end;
      if (Be16(p + end - 2) != kEoc) return Damaged("ends before its end-of-codestream marker", why);
      return true;
    }
    if (psot < 12 || psot > n - pos) return Damaged("ends inside a tile-part", why);
    pos += psot;
  }
}

bool DecodeJpeg2000(const FrameInput& input, const FrameLayout& layout, DecodedFrame* out, std::string* why) {
  std::vector<uint8_t> joined;
  const ByteSpan data = Contiguous(input.fragments, &joined);
  size_t size = 0;
  const uint8_t* codestream = FindCodestream(data, &size);
  if (codestream == nullptr) return Damaged("is a JP2 file without a codestream", why);
  CodestreamShape shape;
  if (!CheckCodestream(codestream, size, &shape, why) || !ShapeMatches(shape, layout, "JPEG 2000", why)) return false;
  gdcm::JPEG2000Codec codec;
  codec.SetNumberOfThreadsForDecompression(static_cast<int>(input.threads));
  return DecodeWithGdcm(codec, data, layout, shape, shape.precision <= 8 ? 8 : 16, "JPEG 2000", out, why);
}

}  // namespace

const DicomDecoder kJpeg2000Decoder = {"JPEG 2000", kSyntaxes, true, DecodeJpeg2000};
