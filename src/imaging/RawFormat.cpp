// The RAW row of the format table: a headerless file read with the layout it is given (or the
// sizes its sidecar of our export records), its frames read on request with pread from the
// descriptor the source keeps, and the RAW import of the window's height field on top of it.
#include "Imaging.h"
#include "ImagingInternal.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace {

using imaging_internal::FileHandle;

// Reads go in pieces of this size, so that a cancel is seen and progress moves within a frame.
constexpr size_t kPieceBytes = size_t(16) << 20;
// Our sidecar is a few hundred bytes and a path; anything larger is not ours.
constexpr uint64_t kMaxSidecarBytes = 16 << 10;
constexpr uint64_t kMaxImageSamples = std::numeric_limits<uint32_t>::max();

// Integer samples of 16 bits or fewer are their own levels; the others need the range of the
// whole image before the first level is known.
bool NeedsScan(SampleType type) { return type != SampleType::U8 && type != SampleType::U16; }

// A layout with every size fixed for one file.
struct Geometry {
  RawLayout layout;           // width, height and frames never 0
  uint64_t frameSamples = 0;  // the samples of a frame in the store
  uint64_t frameBytes = 0;    // from one frame's start to the next one's
  uint64_t leftOver = 0;      // samples after the last whole frame (or row)
  bool remainderKept = false;
};

// "1000 x 1000 x 2 frames of u16 after 512 header bytes".
std::string LayoutText(const RawLayout& layout) {
  std::string text = std::to_string(layout.width) + " x " + std::to_string(layout.height);
  if (layout.frames != 1) text += " x " + std::to_string(layout.frames) + " frames";
  text += std::string(" of ") + SampleTypeName(layout.sample);
  if (layout.offset != 0) text += " after " + std::to_string(layout.offset) + " header bytes";
  return text;
}

LoadResult Smaller(const RawLayout& layout, const std::string& need, uint64_t size) {
  return RefusedBecause("is smaller than its layout: " + LayoutText(layout) + " need " + need +
                        " bytes, the file has " + std::to_string(size));
}

// Fixes every size of the layout for a file of size bytes, or says why it does not fit.
LoadResult Resolve(uint64_t size, RawLayout layout, Geometry* geometry) {
  if (layout.height == 0) layout.height = kDefaultRawHeight;
  if (size == 0) return {LoadReason::Empty};
  if (layout.offset >= size) {
    return RefusedBecause("holds no sample after its " + std::to_string(layout.offset) +
                          " header bytes: the file has " + std::to_string(size));
  }
  const unsigned bytes = SampleBytes(layout.sample);
  const uint64_t samples = (size - layout.offset) / bytes;
  LoadResult result;
  result.height = layout.height;
  if (layout.width == 0 && layout.frames <= 1) {
    // The height field's rule. The store counts bytes and samples in 32 bits.
    if (size - layout.offset > std::numeric_limits<uint32_t>::max()) return {LoadReason::TooLarge};
    layout.frames = 1;
    layout.width = static_cast<uint32_t>(samples / layout.height);
    result.width = layout.width;
    if (layout.width == 0) {
      result.reason = LoadReason::NoWholeRow;
      return result;
    }
    geometry->layout = layout;
    geometry->frameSamples = samples;
    geometry->frameBytes = samples * bytes;
    geometry->leftOver = samples - uint64_t{layout.width} * layout.height;
    geometry->remainderKept = true;
    return result;
  }
  if (layout.width == 0) {
    const uint64_t width = samples / (uint64_t{layout.height} * layout.frames);
    layout.width = static_cast<uint32_t>(std::min<uint64_t>(width, UINT32_MAX));
    result.width = layout.width;
    if (layout.width == 0) {
      result.reason = LoadReason::NoWholeRow;
      return result;
    }
  }
  result.width = layout.width;
  const uint64_t frameSamples = uint64_t{layout.width} * layout.height;
  if (frameSamples > kMaxImageSamples) {
    return RefusedBecause("has frames of " + std::to_string(layout.width) + " x " +
                          std::to_string(layout.height) + " samples, more than an image holds (" +
                          std::to_string(kMaxImageSamples) + ")");
  }
  const uint64_t frameBytes = frameSamples * bytes;
  if (layout.frames == 0) {
    const uint64_t whole = (size - layout.offset) / frameBytes;
    if (whole > UINT32_MAX) {
      return RefusedBecause("holds more than " + std::to_string(UINT32_MAX) + " frames of " +
                            std::to_string(layout.width) + " x " + std::to_string(layout.height));
    }
    layout.frames = static_cast<uint32_t>(std::max<uint64_t>(whole, 1));
  }
  uint64_t need = 0;
  if (__builtin_mul_overflow(frameBytes, uint64_t{layout.frames}, &need) ||
      __builtin_add_overflow(need, layout.offset, &need)) {
    return Smaller(layout, "more than " + std::to_string(UINT64_MAX), size);
  }
  if (need > size) return Smaller(layout, std::to_string(need), size);
  geometry->layout = layout;
  geometry->frameSamples = frameSamples;
  geometry->frameBytes = frameBytes;
  geometry->leftOver = (size - need) / bytes;
  return result;
}

// Reads count samples of sampleBytes bytes each from position on, piece by piece: each piece
// goes to target(first), its first sample's index, and is then handed to use(bytes, first, n).
// Progress is reported as reportFrom + the samples read, of reportTotal.
template <typename Target, typename Use>
LoadReason ReadPieces(int fd, uint64_t position, uint64_t count, unsigned sampleBytes,
                      TaskProgress* progress, uint64_t reportFrom, uint64_t reportTotal,
                      Target&& target, Use&& use) {
  const uint64_t perPiece = kPieceBytes / sampleBytes;
  for (uint64_t first = 0; first < count; first += perPiece) {
    if (IsCancelled(progress)) return LoadReason::Cancelled;
    const size_t n = static_cast<size_t>(std::min(perPiece, count - first));
    uint8_t* at = target(first);
    if (!imaging_internal::ReadExactlyAt(fd, at, n * sampleBytes, position + first * sampleBytes))
      return LoadReason::ReadError;
    use(at, first, n);
    ReportProgress(progress, reportFrom + first + n, reportTotal);
  }
  return LoadReason::Loaded;
}

// A piece buffer for samples of that size: whole samples, no larger than the samples need.
std::vector<uint8_t> PieceFor(uint64_t count, unsigned sampleBytes) {
  return std::vector<uint8_t>(
      static_cast<size_t>(std::min<uint64_t>(kPieceBytes / sampleBytes, count)) * sampleBytes);
}

class RawSource : public ImageSource {
public:
  RawSource(FileHandle file, const Geometry& geometry, std::string sidecar, bool guessed)
      : file(std::move(file)), geometry(geometry), sidecar(std::move(sidecar)), guessed(guessed) {}

  const ImageFormat& Format() const override { return imaging_internal::kRawFormat; }
  uint32_t width() const override { return geometry.layout.width; }
  uint32_t height() const override { return geometry.layout.height; }
  uint32_t frames() const override { return geometry.layout.frames; }

  // The range of every frame's samples, which fixes the level mapping of the image.
  LoadReason Scan(TaskProgress* progress) {
    const RawLayout& layout = geometry.layout;
    if (!NeedsScan(layout.sample)) return LoadReason::Loaded;
    const unsigned bytes = SampleBytes(layout.sample);
    std::vector<uint8_t> piece = PieceFor(geometry.frameSamples, bytes);
    SampleRange range;
    const uint64_t total = geometry.frameSamples * layout.frames;
    for (uint32_t k = 0; k < layout.frames; ++k) {
      const LoadReason read = ReadPieces(
          file.fd(), layout.offset + k * geometry.frameBytes, geometry.frameSamples, bytes,
          progress, k * geometry.frameSamples, total, [&](uint64_t) { return piece.data(); },
          [&](const uint8_t* at, uint64_t, size_t n) {
            range.Add(ScanSamples(at, n, layout.sample, layout.bigEndian));
          });
      if (read != LoadReason::Loaded) return read;
    }
    mapping = MappingFor(layout.sample, range);
    nonFinite = range.nonFinite;
    return LoadReason::Loaded;
  }

  LoadResult LoadFrame(uint32_t index, RAWProcessor& store,
                       TaskProgress* progress) const override {
    if (index >= frames()) {
      return RefusedBecause("has no frame " + std::to_string(uint64_t{index} + 1) + ": it has " +
                            std::to_string(frames()));
    }
    // With the height field's rule a frame brings the remainder after its last row along.
    return imaging_internal::AdoptFrame(
        store, static_cast<size_t>(geometry.frameSamples), width(), height(),
        [&](uint16_t* levels) { return LoadResult(ReadLevels(index, levels, progress)); });
  }

  ImageView View() const override {
    ImageView view;
    view.inverseFromSettings = true;
    return view;
  }

  LevelMeaning Meaning() const override { return mapping.Meaning(); }

  ImageFacts Facts() const override {
    ImageFacts facts;
    facts.sample = geometry.layout.sample;
    facts.bigEndian = geometry.layout.bigEndian;
    facts.offset = geometry.layout.offset;
    facts.fromSidecar = !sidecar.empty();
    facts.guessed = guessed;
    facts.samplesLeftOver = geometry.leftOver;
    facts.remainderKept = geometry.remainderKept;
    facts.nonFiniteSamples = nonFinite;
    return facts;
  }

  std::string Notes() const override {
    std::string notes;
    if (!sidecar.empty()) {
      notes += "Size from the sidecar " + sidecar + ": " + std::to_string(width()) + " x " +
               std::to_string(height()) + ".\n";
    }
    if (guessed) {
      notes += "Layout guessed from the content: " + LayoutText(geometry.layout);
      if (geometry.layout.bigEndian) notes += ", big-endian";
      notes += ".\n";
    }
    const std::string leftOver = LeftOverNote(Facts());
    if (!leftOver.empty()) notes += leftOver + "\n";
    if (nonFinite != 0) notes += imaging_internal::NonFiniteNote(nonFinite);
    if (frames() > 1) notes += imaging_internal::FramesNote(frames());
    return notes;
  }

private:
  // The levels of frame index into out (room for a frame's samples).
  LoadReason ReadLevels(uint32_t index, uint16_t* out, TaskProgress* progress) const {
    const RawLayout& layout = geometry.layout;
    const uint64_t start = layout.offset + index * geometry.frameBytes;
    const uint64_t count = geometry.frameSamples;
    const unsigned bytes = SampleBytes(layout.sample);
    const auto convert = [&](const uint8_t* at, uint64_t first, size_t n) {
      SamplesToLevels(at, n, layout.sample, layout.bigEndian, mapping, out + first);
    };
    if (bytes != 2) {
      std::vector<uint8_t> piece = PieceFor(count, bytes);
      return ReadPieces(file.fd(), start, count, bytes, progress, 0, count,
                        [&](uint64_t) { return piece.data(); }, convert);
    }
    // Two-byte samples are read straight into the store's array and become levels in place.
    uint8_t* raw = reinterpret_cast<uint8_t*>(out);
    const LoadReason read =
        ReadPieces(file.fd(), start, count, bytes, progress, 0, count,
                   [raw](uint64_t first) { return raw + first * 2; },
                   [](const uint8_t*, uint64_t, size_t) {});
    if (read != LoadReason::Loaded) return read;
    if (layout.sample == SampleType::U16) {
      DecodeSamples(out, raw, static_cast<uint32_t>(count), layout.bigEndian);
    } else {
      convert(raw, 0, static_cast<size_t>(count));
    }
    return LoadReason::Loaded;
  }

  FileHandle file;
  Geometry geometry;
  std::string sidecar;  // the sidecar's name when the layout came from it
  bool guessed;         // the layout is the guess of the file's content
  LevelMapping mapping;
  uint64_t nonFinite = 0;
};

// ---- Our export's sidecar ----

std::string LastPart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The markup references of our writer (and the numeric ones) decoded; false for any other.
bool DecodeReferences(const std::string& text, std::string* out) {
  static const struct {
    const char* name;
    char c;
  } kNamed[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      *out += text[i];
      continue;
    }
    const size_t end = text.find(';', i);
    if (end == std::string::npos) return false;
    const std::string reference = text.substr(i + 1, end - i);
    bool known = false;
    for (const auto& named : kNamed) {
      if (reference == named.name) {
        *out += named.c;
        known = true;
      }
    }
    if (!known && reference.size() > 2 && reference[0] == '#') {
      // Our writer refers to tab and line breaks only; a character beyond ASCII is not a
      // name we could have written in a reference.
      const long code = std::strtol(reference.c_str() + 1, nullptr, 10);
      if (code <= 0 || code > 127) return false;
      *out += static_cast<char>(code);
      known = true;
    }
    if (!known) return false;
    i = end;
  }
  return true;
}

// The text of attribute `name` of the first element `tag` in text.
bool Attribute(const std::string& text, const std::string& tag, const std::string& name,
               std::string* value) {
  size_t start = 0;
  for (;;) {
    start = text.find("<" + tag, start);
    if (start == std::string::npos) return false;
    const char after = start + tag.size() + 1 < text.size() ? text[start + tag.size() + 1] : '\0';
    if (after == ' ' || after == '\t' || after == '\r' || after == '\n') break;
    ++start;
  }
  const size_t end = text.find('>', start);
  if (end == std::string::npos) return false;
  const std::string element = text.substr(start, end - start);
  for (size_t at = element.find(name + "=\""); at != std::string::npos;
       at = element.find(name + "=\"", at + 1)) {
    const char before = element[at - 1];
    if (before != ' ' && before != '\t' && before != '\r' && before != '\n') continue;
    const size_t open = at + name.size() + 2;
    const size_t close = element.find('"', open);
    if (close == std::string::npos) return false;
    return DecodeReferences(element.substr(open, close - open), value);
  }
  return false;
}

bool Dimension(const std::string& text, const std::string& tag, const std::string& name,
               uint32_t* value) {
  std::string digits;
  if (!Attribute(text, tag, name, &digits) || digits.empty() || digits.size() > 10) return false;
  uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number == 0 || number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// The layout the sidecar path + ".xml" of our export records for a file of size bytes; false,
// layout untouched, when there is no such sidecar or it is not of this file.
bool SidecarLayout(const std::string& path, uint64_t size, RawLayout* layout) {
  FileHandle file;
  uint64_t sidecarSize = 0;
  if (!imaging_internal::OpenImageFile(path + ".xml", &file, &sidecarSize).ok() ||
      sidecarSize == 0 || sidecarSize > kMaxSidecarBytes) {
    return false;
  }
  std::string text(static_cast<size_t>(sidecarSize), '\0');
  if (!imaging_internal::ReadExactly(file.fd(), reinterpret_cast<uint8_t*>(&text[0]), text.size()))
    return false;
  std::string name;
  uint32_t width = 0, height = 0;
  if (!Attribute(text, "file", "name", &name) || LastPart(name) != LastPart(path) ||
      !Dimension(text, "scaled", "width", &width) || !Dimension(text, "scaled", "height", &height) ||
      uint64_t{width} * height * 2 != size) {
    return false;
  }
  *layout = RawLayout();
  layout->width = width;
  layout->height = height;
  return true;
}

// Opens path with the layout, or with its sidecar's when sidecars are asked for and it has one,
// or else with the best guess of its content when guess is set.
std::unique_ptr<RawSource> OpenLayout(const std::string& path, RawLayout layout, bool sidecars,
                                      bool guess, TaskProgress* progress, LoadResult* result) {
  FileHandle file;
  uint64_t size = 0;
  *result = imaging_internal::OpenImageFile(path, &file, &size);
  if (!result->ok()) return nullptr;
  std::string sidecar;
  if (sidecars && SidecarLayout(path, size, &layout)) sidecar = LastPart(path) + ".xml";
  const bool guessed = guess && sidecar.empty();
  if (guessed) {
    const std::vector<RawLayoutGuess> guesses = GuessRawLayouts(file.fd(), size, 1);
    if (guesses.empty()) {
      *result = size == 0 ? LoadResult(LoadReason::Empty) : RefusedBecause(NoRawLayoutText(size));
      return nullptr;
    }
    layout = guesses.front().layout;
  }
  Geometry geometry;
  *result = Resolve(size, layout, &geometry);
  if (!result->ok()) return nullptr;
  auto source = std::make_unique<RawSource>(std::move(file), geometry, std::move(sidecar), guessed);
  const LoadReason scanned = source->Scan(progress);
  if (scanned != LoadReason::Loaded) {
    result->reason = scanned;
    return nullptr;
  }
  return source;
}

bool ClaimsNothing(const uint8_t*, size_t) { return false; }
bool ClaimsNoName(const std::string&) { return false; }

std::unique_ptr<ImageSource> OpenRaw(const std::string& path, const OpenOptions& options,
                                     LoadResult* result) {
  return OpenLayout(path, options.raw, true, options.guessRaw, options.progress, result);
}

}  // namespace

const ImageFormat imaging_internal::kRawFormat = {
    "raw", "RAW Image", "*.raw;*.img", ClaimsNothing, ClaimsNoName, OpenRaw,
    "File loading time took %ld ms.\n\n", true,
};

LoadResult ImportRaw(const std::string& path, const RawImportOptions& options,
                     RAWProcessor& store, TaskProgress* progress) {
  RawLayout layout;
  layout.height = options.height;
  layout.bigEndian = options.bigEndian;
  layout.sample = options.singleByte ? SampleType::U8 : SampleType::U16;
  LoadResult result;
  const std::unique_ptr<RawSource> source =
      OpenLayout(path, layout, false, false, progress, &result);
  return source != nullptr ? source->LoadFrame(0, store, progress) : result;
}
