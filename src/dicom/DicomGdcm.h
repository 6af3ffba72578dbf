// Feeding one frame's codestream to a GDCM codec class (JPEG, JPEG-LS, JPEG 2000) and checking
// what comes back. GDCM's file reader is never used: the fragments are ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "DicomDecoder.h"

namespace gdcm {
class ImageCodec;
}

// What a codestream's own header says; the decoders check it against the layout before GDCM
// sees the data, since GDCM trusts the data set's description when it copies samples.
struct CodestreamShape {
  uint32_t columns = 0, rows = 0, components = 0;
  uint32_t precision = 0;  // bits per sample
  size_t scanData = 0;     // JPEG and JPEG-LS: where the first scan's coded data starts
};

// "JPEG header gives 512 x 512 with 1 sample, the data set 256 x 256 with 1" when they differ.
bool ShapeMatches(const CodestreamShape& shape, const FrameLayout& layout, const char* codec, std::string* why);

// Decodes the codestream with the codec (already set up with anything codec-specific); out
// keeps GDCM's buffer of samples: codecBits is the sample width GDCM is told (it picks its 8, 12 or 16-bit JPEG
// decoder by it); the samples come back 8 bits wide for a precision of 8 or less, else 16.
// False with *why when GDCM refuses, returns fewer bytes than the frame needs, or gives an
// all-zero picture from more data than an all-zero picture takes.
bool DecodeWithGdcm(gdcm::ImageCodec& codec, const ByteSpan& codestream,
                    const FrameLayout& layout, const CodestreamShape& shape, uint32_t codecBits,
                    const char* name, DecodedFrame* out, std::string* why);

// A codec's stream interface: reads the codestream from is, writes the samples to os.
using StreamDecode = std::function<bool(std::istream& is, std::ostream& os)>;

// The same through decode, the stream interface of codec (set up here as above): the
// codestream is read where it lies and the samples go straight into the buffer out keeps, with
// none of the copies GDCM's fragment interface makes of both. For GDCM's 8, 12 and 16-bit JPEG
// codecs, whose fragment interface adds nothing but those copies for one-sample frames.
bool DecodeStreamWithGdcm(gdcm::ImageCodec& codec, const StreamDecode& decode, const ByteSpan& codestream,
                          const FrameLayout& layout, const CodestreamShape& shape, uint32_t codecBits,
                          const char* name, DecodedFrame* out, std::string* why);

// Walks the markers of JPEG or JPEG-LS data (both use the JPEG interchange syntax) from SOI to
// the first scan, strictly, and reads the precision, size and component count of the frame
// header whose marker isFrame accepts, and where the first scan's data starts. False with *why
// when the data does not start with SOI, has anything but whole marker segments before its
// first scan, or no frame header.
bool ReadJpegFrameHeader(const ByteSpan& data, bool (*isFrame)(uint8_t marker),
                         const char* codec, CodestreamShape* shape, std::string* why);
