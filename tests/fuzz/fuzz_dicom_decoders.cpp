// Feeds arbitrary fragments to every pixel decoder of the table, with a frame layout taken from
// the input's first bytes (DecoderInput.h), and arbitrary files to DicomImage (every frame). A
// decoder that reports success must have produced every sample the layout needs; the samples
// are then read through the same path the images use, so the sanitizers see any read past them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../support/DecoderInput.h"
#include "DicomDecoder.h"
#include "DicomImage.h"
#include "DicomSamples.h"

namespace {

volatile int64_t sink;

void FeedDecoders(const uint8_t* data, size_t size) {
  DecoderInput in;
  if (!ReadDecoderInput(data, size, &in)) return;
  const FrameLayout& layout = in.layout;
  DecodedFrame frame;
  std::string why;
  if (!in.decoder->decode(in.input, layout, &frame, &why)) {
    if (why.empty()) __builtin_trap();  // every refusal names its reason
    return;
  }
  const uint64_t samples = uint64_t{layout.rows} * layout.columns *
                           (frame.form == PixelForm::kYbr422 ? 2 : layout.samplesPerPixel);
  if ((frame.firstBit + samples * frame.containerBits + 7) / 8 > frame.size) __builtin_trap();
  SampleRule rule;
  rule.bitsStored = std::min(layout.bitsStored, frame.containerBits);
  rule.isSigned = layout.isSigned;
  int64_t sum = 0;
  ForEachValueStrip(frame, layout, rule, nullptr, [&](const int64_t* v, size_t n, size_t) {
    for (size_t i = 0; i < n; ++i) sum += v[i];
  });
  sink = sum;
}

void OpenFile(const uint8_t* data, size_t size) {
  DicomFailure why;
  const auto image = DicomImage::Open(std::vector<uint8_t>(data, data + size), &why, 1);
  if (!image) {
    if (why.text.empty()) __builtin_trap();
    return;
  }
  const DicomImageDescription& d = image->Description();
  std::vector<uint16_t> levels;
  for (uint32_t f = 0; f < d.frames && f < 4; ++f) {
    if (!image->FrameLevels(f, &levels, &why)) continue;
    if (levels.size() != size_t(d.rows) * d.columns) __builtin_trap();
    for (uint16_t level : levels)
      if (level < d.lowestLevel || level > d.highestLevel) __builtin_trap();
  }
}

}  // namespace

// GDCM's codecs do not free everything when they refuse data: the JPEG-LS codec keeps its copy
// of the codestream, the JPEG codec its IJG decompressor, the JPEG 2000 codec
// OpenJPEG's image. Those leaks are inside the library
// (a few kilobytes per refused frame); everything else must be freed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgdcm\nleak:libopenjp2\nleak:libcharls\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FeedDecoders(data, size);
  OpenFile(data, size);
  std::vector<uint8_t> framed(132, 0);
  std::memcpy(framed.data() + 128, "DICM", 4);
  framed.insert(framed.end(), data, data + size);
  OpenFile(framed.data(), framed.size());
  return 0;
}
