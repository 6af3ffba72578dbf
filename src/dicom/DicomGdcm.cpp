#include "DicomGdcm.h"

#include <gdcmDataElement.h>
#include <gdcmFragment.h>
#include <gdcmImageCodec.h>
#include <gdcmPhotometricInterpretation.h>
#include <gdcmPixelFormat.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmTrace.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>

namespace {

// GDCM reports through its trace streams (standard error); the reasons here are our own.
void SilenceGdcm() {
  static std::once_flag once;
  std::call_once(once, [] {
    gdcm::Trace::SetDebug(false);
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetError(false);
  });
}

std::string Shape(uint32_t columns, uint32_t rows, uint32_t samples) {
  return std::to_string(columns) + " x " + std::to_string(rows) + " with " + std::to_string(samples) +
         (samples == 1 ? " sample" : " samples");
}

bool AllZero(const uint8_t* samples, size_t size) {
  return std::all_of(samples, samples + size, [](uint8_t b) { return b == 0; });
}

}  // namespace

bool ShapeMatches(const CodestreamShape& shape, const FrameLayout& layout, const char* codec, std::string* why) {
  if (shape.columns == layout.columns && shape.rows == layout.rows && shape.components == layout.samplesPerPixel)
    return true;
  *why = std::string(codec) + " header gives " + Shape(shape.columns, shape.rows, shape.components) +
         ", the data set " + Shape(layout.columns, layout.rows, layout.samplesPerPixel);
  return false;
}

namespace {

// Reads a codestream where it lies, with the seeking GDCM's IJG source does.
class SpanReader : public std::streambuf {
public:
  explicit SpanReader(const ByteSpan& span) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(span.data));  // only read
    setg(begin, begin, begin + span.size);
  }

protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) override {
    const off_type size = egptr() - eback();
    const off_type at = offset + (from == std::ios_base::beg ? 0 : from == std::ios_base::cur ? gptr() - eback() : size);
    if (!(which & std::ios_base::in) || at < 0 || at > size) return pos_type(off_type(-1));
    setg(eback(), eback() + at, egptr());
    return pos_type(at);
  }
  pos_type seekpos(pos_type at, std::ios_base::openmode which) override {
    return seekoff(off_type(at), std::ios_base::beg, which);
  }
};

// Writes samples into a buffer of the frame's size; more than that fails the stream.
class SpanWriter : public std::streambuf {
public:
  SpanWriter(uint8_t* data, size_t size) {
    char* begin = reinterpret_cast<char*>(data);
    setp(begin, begin + size);
  }
  size_t Written() const { return static_cast<size_t>(pptr() - pbase()); }
};

// Runs the configured codec on the frame: true when it decoded, with out->data and
// out->holder set and *given the bytes of samples it gave.
using RunCodec = std::function<bool(size_t needed, DecodedFrame* out, size_t* given)>;

bool Decode(gdcm::ImageCodec& codec, const ByteSpan& codestream, const FrameLayout& layout,
            const CodestreamShape& shape, uint32_t codecBits, const char* name, const RunCodec& run,
            DecodedFrame* out, std::string* why) {
  SilenceGdcm();
  const uint32_t bytes = shape.precision <= 8 ? 1 : 2;
  const size_t pixels = size_t(layout.rows) * layout.columns;
  const size_t needed = pixels * layout.samplesPerPixel * bytes;
  bool decoded = false;
  size_t given = 0;
  try {
    const unsigned int dims[3] = {layout.columns, layout.rows, 1};
    codec.SetNumberOfDimensions(2);
    codec.SetDimensions(dims);
    // GDCM asserts that the codestream's components are as many as the interpretation's
    // samples, and the shape check has tied the components to the samples per pixel; a data
    // set whose interpretation disagrees with its samples per pixel is told a plain one.
    // An interpretation GDCM does not know comes back as UNKNOWN or PI_END, both of which it
    // asserts on when asked for their samples.
    const gdcm::PhotometricInterpretation::PIType type =
        gdcm::PhotometricInterpretation::GetPIType(layout.photometric.c_str());
    gdcm::PhotometricInterpretation pi(type);
    if (type == gdcm::PhotometricInterpretation::UNKNOWN ||
        type >= gdcm::PhotometricInterpretation::PI_END ||
        pi.GetSamplesPerPixel() != layout.samplesPerPixel) {
      pi = layout.samplesPerPixel == 1 ? gdcm::PhotometricInterpretation::MONOCHROME2
                                       : gdcm::PhotometricInterpretation::RGB;
    }
    codec.SetPhotometricInterpretation(pi);
    codec.SetPlanarConfiguration(0);
    codec.SetPixelFormat(gdcm::PixelFormat(static_cast<unsigned short>(layout.samplesPerPixel),
                                           static_cast<unsigned short>(codecBits),
                                           static_cast<unsigned short>(shape.precision),
                                           static_cast<unsigned short>(shape.precision - 1),
                                           layout.isSigned ? 1 : 0));
    decoded = run(needed, out, &given);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    decoded = false;
  }
  if (!decoded) {
    *why = std::string("the ") + name + " decoder refused the data";
    return false;
  }
  if (given < needed) {
    *why = std::string("the ") + name + " decoder gave " + std::to_string(given) + " of " + std::to_string(needed) +
           " bytes";
    return false;
  }
  out->size = needed;
  out->allZero = AllZero(out->data, out->size);
  out->containerBits = bytes * 8;
  out->bigEndian = false;
  out->planar = codec.GetPlanarConfiguration() == 1 && layout.samplesPerPixel > 1;
  out->form = FormOf(layout);
  out->compressedBytes = codestream.size;
  return true;
}

}  // namespace

bool DecodeWithGdcm(gdcm::ImageCodec& codec, const ByteSpan& codestream, const FrameLayout& layout,
                    const CodestreamShape& shape, uint32_t codecBits, const char* name, DecodedFrame* out,
                    std::string* why) {
  const RunCodec run = [&](size_t, DecodedFrame* frame, size_t* given) {
    gdcm::DataElement in(gdcm::Tag(0x7FE0, 0x0010));
    in.SetVR(gdcm::VR::OB);
    gdcm::SmartPointer<gdcm::SequenceOfFragments> fragments = new gdcm::SequenceOfFragments;
    gdcm::Fragment fragment;
    fragment.SetByteValue(reinterpret_cast<const char*>(codestream.data), static_cast<uint32_t>(codestream.size));
    fragments->AddFragment(fragment);
    in.SetValue(*fragments);
    const auto result = std::make_shared<gdcm::DataElement>();
    if (!codec.Decode(in, *result)) return false;
    const gdcm::ByteValue* value = result->GetByteValue();
    *given = value ? size_t(value->GetLength()) : 0;
    if (value) frame->data = reinterpret_cast<const uint8_t*>(value->GetPointer());
    frame->holder = result;
    return true;
  };
  return Decode(codec, codestream, layout, shape, codecBits, name, run, out, why);
}

bool DecodeStreamWithGdcm(gdcm::ImageCodec& codec, const StreamDecode& decode, const ByteSpan& codestream,
                          const FrameLayout& layout, const CodestreamShape& shape, uint32_t codecBits,
                          const char* name, DecodedFrame* out, std::string* why) {
  const RunCodec run = [&](size_t needed, DecodedFrame* frame, size_t* given) {
    // Not value-initialised: the decoder writes every byte that is kept.
    const std::shared_ptr<uint8_t[]> samples(new uint8_t[needed]);
    SpanReader reader(codestream);
    SpanWriter writer(samples.get(), needed);
    std::istream is(&reader);
    std::ostream os(&writer);
    if (!decode(is, os)) return false;
    *given = writer.Written();
    frame->data = samples.get();
    frame->holder = samples;
    return true;
  };
  return Decode(codec, codestream, layout, shape, codecBits, name, run, out, why);
}

bool ReadJpegFrameHeader(const ByteSpan& span, bool (*isFrame)(uint8_t marker),
                         const char* codec, CodestreamShape* shape, std::string* why) {
  const auto fail = [&](const std::string& what) {
    *why = std::string(codec) + " data " + what;
    return false;
  };
  const uint8_t* data = span.data;
  const size_t n = span.size;
  if (n < 4 || data[0] != 0xFF || data[1] != 0xD8) return fail("does not start with a start-of-image marker");
  // Every segment up to the first scan, strictly: GDCM's JPEG decoder aborts the process on
  // any warning its IJG library gives while reading these headers (stray bytes between
  // segments, an unknown JFIF version or Adobe transform), so such data never reaches it.
  size_t pos = 2;
  bool frameSeen = false;
  // The IJG library reads an Adobe transform only without a JFIF marker, and knows 0 and 1
  // for three components, 0 and 2 for four.
  bool jfifSeen = false;
  int adobeTransform = -1;
  while (true) {
    if (pos >= n || data[pos] != 0xFF) return fail("has no marker at byte " + std::to_string(pos));
    while (pos < n && data[pos] == 0xFF) ++pos;  // fill bytes
    if (pos == n) return fail("ends before its first scan");
    const uint8_t marker = data[pos++];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9))
      return fail("has a misplaced marker before its first scan");
    if (n - pos < 2) return fail("ends before its first scan");
    const size_t length = size_t(data[pos]) << 8 | data[pos + 1];
    if (length < 2 || length > n - pos) return fail("has a marker segment that runs past the end of the data");
    const uint8_t* segment = data + pos + 2;
    const size_t size = length - 2;
    if (isFrame(marker)) {
      if (frameSeen) return fail("has two frame headers");
      if (size < 6) return fail("has a frame header cut short");
      shape->precision = segment[0];
      shape->rows = uint32_t(segment[1]) << 8 | segment[2];
      shape->columns = uint32_t(segment[3]) << 8 | segment[4];
      shape->components = segment[5];
      if (size != 6 + 3u * shape->components) return fail("has a frame header of the wrong length");
      if (shape->precision < 2 || shape->precision > 16)
        return fail("has samples of " + std::to_string(shape->precision) + "-bit precision");
      frameSeen = true;
    } else if (marker == 0xE0 && size >= 7 && std::memcmp(segment, "JFIF", 5) == 0) {
      if (segment[5] != 1) return fail("names JFIF version " + std::to_string(segment[5]));
      jfifSeen = jfifSeen || size >= 14;
    } else if (marker == 0xEE && size >= 12 && std::memcmp(segment, "Adobe", 5) == 0) {
      adobeTransform = segment[11];
    } else if (marker == 0xDA) {
      if (!frameSeen) return fail("has a scan before its frame header");
      const uint32_t c = shape->components;
      if (adobeTransform > 2 || (!jfifSeen && ((c == 3 && adobeTransform == 2) || (c == 4 && adobeTransform == 1))))
        return fail("names an unknown Adobe colour transform");
      shape->scanData = pos + length;
      return true;
    }
    pos += length;
  }
}
