// The pixel decoders behind DicomImage: one decoder per family of transfer syntaxes, each in its
// own file (DicomDecodeNative.cpp, DicomDecodeRle.cpp, DicomDecodeJpeg.cpp,
// DicomDecodeJpegLs.cpp, DicomDecodeJpeg2000.cpp, DicomDecodeDeflate.cpp), found through one ordered table
// (DicomDecoderTable.cpp). A new codec is a new file and one line in the table.
//
// A decoder turns one frame's bytes into stored samples; masking, sign extension, colour and the
// level rule are the caller's (DicomSamples.h), the same for every decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DicomDataSet.h"

// One frame as the data set describes it.
struct FrameLayout {
  uint32_t rows = 0, columns = 0;
  uint32_t samplesPerPixel = 1;
  uint32_t bitsAllocated = 16, bitsStored = 16;
  bool isSigned = false;
  bool planar = false;      // Planar Configuration 1: all of the first sample, then the second...
  bool bigEndian = false;   // native data of a big-endian data set
  // Native data written as OW: in a big-endian data set the bytes of 8-bit or 1-bit samples then
  // come in swapped pairs, as the words they were written as.
  bool words = false;
  std::string photometric;  // "MONOCHROME2", "RGB", "YBR_FULL_422"...
};

// How the samples of a decoded frame make up its pixels.
enum class PixelForm {
  kGrey,    // one sample per pixel (monochrome, or a palette index)
  kRgb,     // red, green, blue
  kYbr,     // Y, Cb, Cr: Y alone is the luminance
  kYbr422,  // native YBR_FULL_422: two pixels in four samples Y Y Cb Cr
};

// A decoded frame: samples of containerBits each (8, 16, 32; or 1, packed from bit firstBit of
// data, lowest bit first), in the byte order bigEndian says, pixel-interleaved unless planar.
struct DecodedFrame {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t> storage;  // holds the samples unless data points into the file image
  std::shared_ptr<const void> holder;  // or the decoder's own buffer, kept instead of copied
  uint32_t containerBits = 16;
  uint64_t firstBit = 0;
  bool bigEndian = false;
  bool planar = false;
  PixelForm form = PixelForm::kGrey;
  // Bytes of compressed data behind the frame (0 for native data).
  size_t compressedBytes = 0;
  // Compressed data that decoded to zeros only: shown as it came (black), but worth a line in
  // the log, since a codec may also give up on damaged data without saying so.
  bool allZero = false;
};

// The input: the frame's fragments in order (encapsulated), or the whole pixel data value with
// the frame's index (native).
struct FrameInput {
  std::vector<ByteSpan> fragments;
  uint32_t index = 0;
  unsigned threads = 1;  // what the decoder may use
};

// Decodes one frame. False with *why (a reason for "holds damaged compressed data: ...") when
// the data cannot give the frame the layout describes.
using DecodeFrameFunction = bool (*)(const FrameInput& input, const FrameLayout& layout,
                                     DecodedFrame* out, std::string* why);

struct DicomDecoder {
  const char* name;
  const char* const* transferSyntaxes;  // null-terminated
  bool encapsulated;                    // the pixel data is a sequence of fragments
  // Takes samples of 1 bit allocated: native and deflated bits, or codestreams of precision 1
  // whose samples come back a byte each. Not RLE: how its segments hold bits is not decoded
  // here, and no other reader at hand decodes it to be checked against.
  bool takesOneBit;
  DecodeFrameFunction decode;
};

// The first decoder of the table that takes the transfer syntax, or null.
const DicomDecoder* FindDecoder(const std::string& transferSyntaxUid);

// The decoders, defined in their own files.
extern const DicomDecoder kNativeDecoder;
extern const DicomDecoder kRleDecoder;
extern const DicomDecoder kJpegDecoder;
extern const DicomDecoder kJpegLsDecoder;
extern const DicomDecoder kJpeg2000Decoder;
extern const DicomDecoder kDeflateDecoder;

// Helpers shared by the decoders.
// The pixel form of decoded data, by the photometric interpretation; one sample per pixel is
// grey whatever the interpretation says.
PixelForm FormOf(const FrameLayout& layout);
// The same for samples laid out as native data, where YBR_FULL_422 keeps two pixels in four
// samples.
PixelForm NativeFormOf(const FrameLayout& layout);
// The frame's bytes in one piece: its only fragment as it is, or all of them copied into
// *joined.
ByteSpan Contiguous(const std::vector<ByteSpan>& fragments, std::vector<uint8_t>* joined);
