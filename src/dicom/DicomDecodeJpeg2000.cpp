// JPEG 2000 (Part 1) and High-Throughput JPEG 2000 through GDCM's JPEG 2000 codec (OpenJPEG,
// which decodes HT code blocks since 2.5), with the decoder's own threads.
//
// GDCM copies the decoded components by the size the codestream gives into a buffer sized by
// the data set, and reports success for a codestream OpenJPEG could not finish; so the main
// header and every tile-part are checked here first: a size that differs from the data set, a
// codestream cut short, or one declaring far more packets than it could hold, never reaches it.
#include <gdcmJPEG2000Codec.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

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

constexpr uint16_t kSoc = 0xFF4F, kSiz = 0xFF51, kCod = 0xFF52, kCoc = 0xFF53, kSot = 0xFF90, kSod = 0xFF93,
                   kEoc = 0xFFD9;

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

// The image and tile grid of SIZ.
struct Grid {
  uint32_t xsiz, ysiz, xosiz, yosiz, xtsiz, ytsiz, xtosiz, ytosiz;
  uint16_t components;
  uint64_t tilesAcross, tilesDown;
};

// What a COD or COC segment says about a tile-component's packets: how many resolutions it
// has and the precinct size in each.
struct PrecinctStyle {
  bool given = false;
  uint8_t levels = 0;           // decomposition levels: levels + 1 resolutions
  uint8_t exponents[33] = {};   // per resolution: PPx in the low four bits, PPy in the high
};

// The coding style of the main header or of one tile's header. layers is 0 when it has no
// COD; a COC overrides the COD of its header for its component, a tile's COD or COC the main
// header's.
struct CodingStyle {
  uint16_t layers = 0;
  PrecinctStyle all;
  std::vector<PrecinctStyle> component;  // by component, from COC
};

// sp: SPcod or SPcoc, size bytes of it.
bool ReadPrecinctStyle(const uint8_t* sp, size_t size, bool precinctsGiven, PrecinctStyle* out) {
  if (size < 5 || sp[0] > 32) return false;
  out->given = true;
  out->levels = sp[0];
  const size_t resolutions = out->levels + 1u;
  if (size != 5 + (precinctsGiven ? resolutions : 0)) return false;
  for (size_t r = 0; r < resolutions; ++r) out->exponents[r] = precinctsGiven ? sp[5 + r] : 0xFF;
  return true;
}

// A COD or COC segment's bytes after its length.
bool ReadCodingSegment(uint16_t marker, const uint8_t* segment, size_t size, uint16_t components,
                       CodingStyle* style, std::string* why) {
  bool good;
  if (marker == kCod) {
    good = size >= 5 && Be16(segment + 2) != 0 &&
           ReadPrecinctStyle(segment + 5, size - 5, segment[0] & 1, &style->all);
    if (good) style->layers = Be16(segment + 2);
  } else {
    const size_t indexBytes = components < 257 ? 1 : 2;
    const uint32_t c = size < indexBytes + 1 ? components : indexBytes == 1 ? segment[0] : Be16(segment);
    good = c < components;
    if (good) {
      style->component.resize(components);
      good = ReadPrecinctStyle(segment + indexBytes + 1, size - indexBytes - 1, segment[indexBytes] & 1,
                               &style->component[c]);
    }
  }
  return good || Damaged("has a damaged coding style", why);
}

uint64_t CeilShift(uint64_t value, unsigned shift) { return (value + (uint64_t{1} << shift) - 1) >> shift; }

// Packet counts saturate here: far more than any codestream's bytes.
constexpr uint64_t kManyPackets = uint64_t{1} << 62;

uint64_t Times(uint64_t a, uint64_t b) { return a != 0 && b > kManyPackets / a ? kManyPackets : a * b; }
uint64_t Plus(uint64_t a, uint64_t b) { return std::min(a + b, kManyPackets); }  // both at most kManyPackets

// The packets of one tile-component: layers times the precincts of its resolutions.
uint64_t TileComponentPackets(uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1, uint16_t layers,
                              const PrecinctStyle& style) {
  uint64_t precincts = 0;
  for (unsigned r = 0; r <= style.levels; ++r) {
    const unsigned down = style.levels - r;
    const uint64_t rx0 = CeilShift(x0, down), rx1 = CeilShift(x1, down);
    const uint64_t ry0 = CeilShift(y0, down), ry1 = CeilShift(y1, down);
    if (rx1 <= rx0 || ry1 <= ry0) continue;
    const unsigned px = style.exponents[r] & 15, py = style.exponents[r] >> 4;
    precincts = Plus(precincts, Times(CeilShift(rx1, px) - (rx0 >> px), CeilShift(ry1, py) - (ry0 >> py)));
  }
  return Times(precincts, layers);
}

// Every tile's packets, counted until they pass limit. Every tile-component has at least one
// (its full resolution is never empty), so this looks at no more than limit + 1 of them.
uint64_t CountPackets(const Grid& grid, const CodingStyle& main, const std::map<uint64_t, CodingStyle>& tiles,
                      uint64_t limit) {
  uint64_t packets = 0;
  const CodingStyle none;
  for (uint64_t t = 0; t < grid.tilesAcross * grid.tilesDown; ++t) {
    const auto own = tiles.find(t);
    const CodingStyle& tile = own == tiles.end() ? none : own->second;
    const uint64_t p = t % grid.tilesAcross, q = t / grid.tilesAcross;
    const uint64_t x0 = std::max<uint64_t>(grid.xtosiz + p * grid.xtsiz, grid.xosiz);
    const uint64_t y0 = std::max<uint64_t>(grid.ytosiz + q * grid.ytsiz, grid.yosiz);
    const uint64_t x1 = std::min<uint64_t>(grid.xtosiz + (p + 1) * grid.xtsiz, grid.xsiz);
    const uint64_t y1 = std::min<uint64_t>(grid.ytosiz + (q + 1) * grid.ytsiz, grid.ysiz);
    const uint16_t layers = tile.layers != 0 ? tile.layers : main.layers;
    for (uint16_t c = 0; c < grid.components; ++c) {
      const PrecinctStyle* style = &main.all;
      if (c < main.component.size() && main.component[c].given) style = &main.component[c];
      if (tile.all.given) style = &tile.all;
      if (c < tile.component.size() && tile.component[c].given) style = &tile.component[c];
      packets = Plus(packets, TileComponentPackets(x0, y0, x1, y1, layers, *style));
      if (packets > limit) return packets;
    }
  }
  return packets;
}

// Reads the image and tile sizes from SIZ and the coding styles, walks every tile-part to the
// end of the codestream, and checks that the packets the styles declare could be there: each
// takes at least a byte. OpenJPEG steps through every packet a tile declares, whether the data
// holds it or not, so a few kilobytes declaring hundreds of tiles of 65535 layers kept it busy
// for seconds.
bool CheckCodestream(const uint8_t* p, size_t n, CodestreamShape* shape, std::string* why) {
  if (n < 4 || Be16(p) != kSoc || Be16(p + 2) != kSiz) return Damaged("does not start with SOC and SIZ", why);
  if (n < 4 + 40) return Damaged("ends inside its image header", why);
  const uint8_t* siz = p + 4;
  const size_t lsiz = Be16(siz);
  Grid grid = {Be32(siz + 4),  Be32(siz + 8),  Be32(siz + 12), Be32(siz + 16), Be32(siz + 20),
               Be32(siz + 24), Be32(siz + 28), Be32(siz + 32), Be16(siz + 36), 0, 0};
  const uint16_t csiz = grid.components;
  if (csiz == 0 || lsiz != 38u + 3u * csiz || n - 4 < lsiz) return Damaged("has a damaged image header", why);
  if (grid.xsiz <= grid.xosiz || grid.ysiz <= grid.yosiz || grid.xtsiz == 0 || grid.ytsiz == 0 ||
      grid.xtosiz > grid.xosiz || grid.ytosiz > grid.yosiz || uint64_t{grid.xtosiz} + grid.xtsiz <= grid.xosiz ||
      uint64_t{grid.ytosiz} + grid.ytsiz <= grid.yosiz)
    return Damaged("has an impossible image or tile size", why);
  const uint8_t depth = siz[38];
  for (uint16_t c = 0; c < csiz; ++c) {
    const uint8_t* component = siz + 38 + 3 * c;
    if (component[0] != depth || component[1] != 1 || component[2] != 1)
      return Damaged("has components of different depths or subsampled components", why);
  }
  shape->columns = grid.xsiz - grid.xosiz;
  shape->rows = grid.ysiz - grid.yosiz;
  shape->components = csiz;
  shape->precision = (depth & 0x7F) + 1u;
  if (shape->precision > 16) return Damaged("has samples of more than 16 bits", why);
  grid.tilesAcross = (uint64_t{grid.xsiz} - grid.xtosiz + grid.xtsiz - 1) / grid.xtsiz;
  grid.tilesDown = (uint64_t{grid.ysiz} - grid.ytosiz + grid.ytsiz - 1) / grid.ytsiz;
  const uint64_t tiles = grid.tilesAcross * grid.tilesDown;

  // Main header markers up to the first tile-part.
  CodingStyle main;
  size_t pos = 4 + lsiz;
  while (true) {
    if (n - pos < 4) return Damaged("ends inside its main header", why);
    const uint16_t marker = Be16(p + pos);
    if (marker == kSot) break;
    if ((marker >> 8) != 0xFF) return Damaged("has no marker where its main header goes on", why);
    const size_t length = Be16(p + pos + 2);
    if (length < 2 || length > n - pos - 2) return Damaged("has a marker segment that runs past its end", why);
    if ((marker == kCod || marker == kCoc) && !ReadCodingSegment(marker, p + pos + 4, length - 2, csiz, &main, why))
      return false;
    pos += 2 + length;
  }
  if (main.layers == 0) return Damaged("has no coding style", why);
  // Tile-parts: each SOT gives its length; the last may give 0, running to EOC. A tile-part's
  // header runs from its SOT to SOD.
  std::map<uint64_t, CodingStyle> own;
  while (true) {
    if (n - pos < 2) return Damaged("ends before its end-of-codestream marker", why);
    const uint16_t marker = Be16(p + pos);
    if (marker == kEoc) break;
    if (marker != kSot) return Damaged("has no tile-part where one should start", why);
    if (n - pos < 12 || Be16(p + pos + 2) != 10) return Damaged("ends inside a tile-part header", why);
    const uint16_t tile = Be16(p + pos + 4);
    if (tile >= tiles) return Damaged("has a tile-part of a tile that does not exist", why);
    const uint32_t psot = Be32(p + pos + 6);
    size_t end = n;
    if (psot == 0) {
      // Runs to EOC: the data must end with it (padding after it aside).
      while (end > pos + 12 && p[end - 1] == 0) --end;
      if (Be16(p + end - 2) != kEoc) return Damaged("ends before its end-of-codestream marker", why);
      end -= 2;
    } else {
      if (psot < 12 || psot > n - pos) return Damaged("ends inside a tile-part", why);
      end = pos + psot;
    }
    for (size_t at = pos + 12;;) {
      if (at > end || end - at < 2) return Damaged("has a tile-part without a start of data", why);
      const uint16_t m = Be16(p + at);
      if (m == kSod) break;
      const size_t length = end - at < 4 ? 0 : Be16(p + at + 2);
      if ((m >> 8) != 0xFF || length < 2 || length > end - at - 2)
        return Damaged("has a damaged tile-part header", why);
      if ((m == kCod || m == kCoc) && !ReadCodingSegment(m, p + at + 4, length - 2, csiz, &own[tile], why))
        return false;
      at += 2 + length;
    }
    if (psot == 0) break;
    pos = end;
  }
  if (CountPackets(grid, main, own, n) > n) return Damaged("declares more packets than it has bytes", why);
  return true;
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

const DicomDecoder kJpeg2000Decoder = {"JPEG 2000", kSyntaxes, true, true, DecodeJpeg2000};
