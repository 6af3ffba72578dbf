// Deflated Image Frame Compression: each frame is its native little-endian samples compressed
// by raw Deflate (RFC 1951, no zlib header or checksum), in the frame's fragments. The output is
// bounded by the frame's size, so a stream that would inflate further is refused, never grown.
#include <zlib.h>

#include <limits>

#include "DicomDecoder.h"
#include "DicomSamples.h"

namespace {

const char* const kSyntaxes[] = {"1.2.840.10008.1.2.8.1", nullptr};

bool DecodeDeflate(const FrameInput& input, const FrameLayout& layout, DecodedFrame* out, std::string* why) {
  std::vector<uint8_t> joined;
  const ByteSpan data = Contiguous(input.fragments, &joined);
  if (data.size > std::numeric_limits<uInt>::max()) {
    *why = "a deflated frame of more than 4 GiB";
    return false;
  }
  const size_t needed = (NativeFrameBits(layout) + 7) / 8;
  // A frame of an odd number of bytes may have been padded to an even length before deflating.
  out->storage.resize(needed + needed % 2);
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) {
    *why = "zlib could not start inflating";
    return false;
  }
  zs.next_in = const_cast<Bytef*>(data.data);
  zs.avail_in = static_cast<uInt>(data.size);
  zs.next_out = out->storage.data();
  zs.avail_out = static_cast<uInt>(out->storage.size());
  int result = Z_OK;
  while (result == Z_OK && zs.avail_out > 0) result = inflate(&zs, Z_NO_FLUSH);
  const size_t produced = out->storage.size() - zs.avail_out;
  const bool more = result == Z_OK && zs.avail_out == 0 && [&zs] {
    // Room is used up: one byte more tells whether the stream really ends here.
    uint8_t probe = 0;
    zs.next_out = &probe;
    zs.avail_out = 1;
    const int next = inflate(&zs, Z_NO_FLUSH);
    return next != Z_STREAM_END || zs.avail_out == 0;
  }();
  inflateEnd(&zs);
  if (result != Z_OK && result != Z_STREAM_END) {
    *why = "the deflated frame does not inflate (" + std::string(result == Z_DATA_ERROR ? "invalid data" : "cut short") + ")";
    return false;
  }
  if (more) {
    *why = "the deflated frame inflates to more than the frame's " + std::to_string(needed) + " bytes";
    return false;
  }
  if (produced < needed) {
    *why = "the deflated frame inflates to " + std::to_string(produced) + " of " + std::to_string(needed) + " bytes";
    return false;
  }
  out->data = out->storage.data();
  out->size = produced;
  out->firstBit = 0;
  out->containerBits = layout.bitsAllocated;
  out->bigEndian = false;
  out->planar = layout.planar;
  out->form = NativeFormOf(layout);
  out->compressedBytes = data.size;
  return true;
}

}  // namespace

const DicomDecoder kDeflateDecoder = {"Deflated Image Frame", kSyntaxes, true, true, DecodeDeflate};
