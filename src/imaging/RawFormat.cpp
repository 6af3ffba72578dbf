// The RAW row of the format table: a headerless file read with the layout it is given.
#include "Imaging.h"
#include "ImagingInternal.h"

namespace {

class RawSource : public ImageSource {
public:
  RawSource(std::string path, const RawLayout& layout, uint32_t width, uint64_t leftOver)
      : path(std::move(path)), layout(layout), columns(width), leftOver(leftOver) {}

  const ImageFormat& Format() const override { return imaging_internal::kRawFormat; }
  uint32_t width() const override { return columns; }
  uint32_t height() const override { return layout.height; }
  uint32_t frames() const override { return 1; }

  LoadResult LoadFrame(uint32_t, RAWProcessor& store, TaskProgress* progress) const override {
    RawImportOptions options;
    options.height = layout.height;
    options.bigEndian = layout.bigEndian;
    options.singleByte = layout.sample == SampleType::U8;
    return ImportRaw(path, options, store, progress);
  }

  ImageView View() const override {
    ImageView view;
    view.inverseFromSettings = true;
    return view;
  }

  LevelMeaning Meaning() const override { return {}; }

  ImageFacts Facts() const override {
    ImageFacts facts;
    facts.sample = layout.sample;
    facts.bigEndian = layout.bigEndian;
    facts.samplesLeftOver = leftOver;
    return facts;
  }

  std::string Notes() const override {
    if (leftOver == 0) return "";
    return std::to_string(leftOver) + " samples after the last whole row are not shown.\n";
  }

private:
  std::string path;
  RawLayout layout;
  uint32_t columns;
  uint64_t leftOver;
};

bool ClaimsNothing(const uint8_t*, size_t) { return false; }
bool ClaimsNoName(const std::string&) { return false; }

std::unique_ptr<ImageSource> OpenRaw(const std::string& path, const OpenOptions& options,
                                     LoadResult* result) {
  RawLayout layout = options.raw;
  if (layout.height == 0) layout.height = kDefaultRawHeight;
  uint64_t size = 0;
  *result = CheckImageFile(path, &size);
  if (!result->ok()) return nullptr;
  if (size == 0) {
    *result = {LoadReason::Empty};
    return nullptr;
  }
  // The store counts bytes and samples in 32 bits.
  if (size > UINT32_MAX) {
    *result = {LoadReason::TooLarge};
    return nullptr;
  }
  const uint64_t count = size / SampleBytes(layout.sample);
  const uint32_t width = static_cast<uint32_t>(count / layout.height);
  result->width = width;
  result->height = layout.height;
  if (width == 0) {
    result->reason = LoadReason::NoWholeRow;
    return nullptr;
  }
  return std::make_unique<RawSource>(path, layout, width, count - uint64_t{width} * layout.height);
}

}  // namespace

const ImageFormat imaging_internal::kRawFormat = {
    "raw", "RAW Image", "*.raw;*.img", ClaimsNothing, ClaimsNoName, OpenRaw,
    "File loading time took %ld ms.\n\n", true,
};
