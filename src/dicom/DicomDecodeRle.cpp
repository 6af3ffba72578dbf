// RLE Lossless: a 64-byte header of segment offsets, then one PackBits segment per byte plane
// (for each sample, its most significant byte first).
#include <cstring>

#include "DicomDecoder.h"

namespace {

const char* const kSyntaxes[] = {"1.2.840.10008.1.2.5", nullptr};

constexpr size_t kHeaderBytes = 64;

uint32_t Le32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }

// Unpacks one segment into every stride-th byte of out, count bytes in all. A segment that
// decodes to more is cut (as other readers do); one that decodes to less is damaged.
bool Unpack(const uint8_t* in, size_t size, uint8_t* out, size_t count, size_t stride, std::string* why) {
  size_t i = 0, o = 0;
  while (o < count && i < size) {
    const int8_t header = static_cast<int8_t>(in[i++]);
    if (header >= 0) {
      size_t run = size_t(header) + 1;
      if (run > size - i) {
        *why = "an RLE literal run ends past its segment";
        return false;
      }
      const size_t take = run < count - o ? run : count - o;
      for (size_t k = 0; k < take; ++k) out[(o + k) * stride] = in[i + k];
      i += run;
      o += take;
    } else if (header != -128) {
      if (i == size) {
        *why = "an RLE repeat run ends past its segment";
        return false;
      }
      const uint8_t value = in[i++];
      size_t run = size_t(1 - header);
      if (run > count - o) run = count - o;
      for (size_t k = 0; k < run; ++k) out[(o + k) * stride] = value;
      o += run;
    }
  }
  if (o < count) {
    *why = "an RLE segment decodes to " + std::to_string(o) + " of " + std::to_string(count) + " bytes";
    return false;
  }
  return true;
}

bool DecodeRle(const FrameInput& input, const FrameLayout& layout, DecodedFrame* out, std::string* why) {
  if (layout.bitsAllocated % 8 != 0) {
    *why = "RLE data of " + std::to_string(layout.bitsAllocated) + " bits allocated";
    return false;
  }
  std::vector<uint8_t> joined;
  const ByteSpan frame = Contiguous(input.fragments, &joined);
  const uint8_t* p = frame.data;
  const size_t size = frame.size;
  if (size < kHeaderBytes) {
    *why = "the RLE header is cut short";
    return false;
  }
  const uint32_t bytesPerSample = layout.bitsAllocated / 8;
  const uint32_t segments = layout.samplesPerPixel * bytesPerSample;
  const uint32_t listed = Le32(p);
  if (listed != segments) {
    *why = "the RLE header lists " + std::to_string(listed) + " segments where " + std::to_string(segments) + " are needed";
    return false;
  }
  const size_t pixels = size_t(layout.rows) * layout.columns;
  const size_t stride = size_t(layout.samplesPerPixel) * bytesPerSample;
  out->storage.assign(pixels * stride, 0);
  for (uint32_t s = 0; s < segments; ++s) {
    const size_t start = Le32(p + 4 + 4 * s);
    const size_t stop = s + 1 < segments ? Le32(p + 8 + 4 * s) : size;
    if (start < kHeaderBytes || start > stop || stop > size) {
      *why = "RLE segment " + std::to_string(s + 1) + " lies outside the frame's data";
      return false;
    }
    // Segment s holds byte (s % bytesPerSample) of sample s / bytesPerSample, most significant
    // byte first; the output is little endian.
    const size_t sample = s / bytesPerSample, byte = bytesPerSample - 1 - s % bytesPerSample;
    if (!Unpack(p + start, stop - start, out->storage.data() + sample * bytesPerSample + byte, pixels, stride, why))
      return false;
  }
  out->data = out->storage.data();
  out->size = out->storage.size();
  out->containerBits = layout.bitsAllocated;
  out->bigEndian = false;
  out->planar = false;
  out->form = FormOf(layout);
  out->compressedBytes = size;
  return true;
}

}  // namespace

const DicomDecoder kRleDecoder = {"RLE Lossless", kSyntaxes, true, false, DecodeRle};
