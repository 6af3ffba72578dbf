// info: what a file holds, as text for people or as a JSON object for scripts.
#include <locale.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DicomTagReader.h"
#include "FileBytes.h"
#include "Json.h"
#include "LoadedInput.h"
#include "Verbs.h"

namespace {

constexpr uint32_t kTransferSyntax = 0x00020010;
constexpr uint32_t kPhotometric = 0x00280004;
constexpr uint32_t kFrames = 0x00280008;
constexpr uint32_t kBitsAllocated = 0x00280100;
constexpr uint32_t kBitsStored = 0x00280101;
constexpr uint32_t kWindowCenter = 0x00281050;
constexpr uint32_t kWindowWidth = 0x00281051;
constexpr uint32_t kRescaleIntercept = 0x00281052;
constexpr uint32_t kRescaleSlope = 0x00281053;
constexpr uint32_t kPresentationShape = 0x20500020;

// The level of the middle sample in level order (the lower middle one for an even count).
uint16_t MedianLevel(RAWProcessor& store) {
  std::vector<uint32_t> counts;  // levels 0 .. topLevel - 1; the rest are at topLevel
  if (!store.GetHistogram(counts)) return store.topLevel;
  const uint64_t middle = (uint64_t(store.GetPixelCount()) + 1) / 2;
  uint64_t seen = 0;
  for (size_t level = 0; level < counts.size(); ++level) {
    seen += counts[level];
    if (seen >= middle) return static_cast<uint16_t>(level);
  }
  return store.topLevel;
}

// The element's value as text, padding spaces and zeros at its end removed; empty for an
// absent element, one on the heap or one without value.
std::optional<std::string> TextOf(const DicomTagReader& reader, uint32_t tag) {
  const DicomElement* e = reader.Find(tag);
  if (e == nullptr) return std::nullopt;
  std::string text;
  if (!e->onHeap && e->length <= sizeof e->inlineValue - 1)
    text.assign(e->inlineValue, strnlen(e->inlineValue, e->length));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  const size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start);
}

std::optional<uint32_t> UnsignedOf(const DicomTagReader& reader, uint32_t tag) {
  const DicomElement* e = reader.Find(tag);
  if (e == nullptr || e->onHeap || e->length < 2 || e->vr[0] != 'U') return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(e->inlineValue);
  if (e->vr[1] == 'S') return uint32_t(p[0] | p[1] << 8);
  if (e->vr[1] == 'L' && e->length >= 4)
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
  return std::nullopt;
}

// The first number of a decimal or integer string, independent of the process locale.
std::optional<double> NumberOf(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  const double value = strtod_l(text->c_str(), &end, cLocale);
  if (end == text->c_str()) return std::nullopt;
  return value;
}

std::string Shown(const std::optional<std::string>& text) {
  return !text ? "(none)" : text->empty() ? "(empty)" : *text;
}

std::string Shown(const std::optional<double>& value) {
  if (!value) return "(none)";
  char text[32];
  std::snprintf(text, sizeof text, "%g", *value);
  return text;
}

std::string Window(const LevelWindow& window) {
  return std::to_string(window.low) + ".." + std::to_string(window.high);
}

std::string JsonWindow(const LevelWindow& window, int indent) {
  return JsonObject().Number("low", window.low).Number("high", window.high).Str(indent);
}

template <typename T, typename Add>
void Optional(JsonObject& json, const char* key, const std::optional<T>& value, Add add) {
  if (value) {
    add(key, *value);
  } else {
    json.Null(key);
  }
}

// What the file's own elements say, beside the image the import made of them.
struct DicomFacts {
  std::optional<std::string> transferSyntax, photometric, windowCenter, windowWidth, shape;
  std::optional<uint32_t> bitsAllocated, bitsStored;
  std::optional<double> frames, intercept, slope;
};

DicomFacts ReadFacts(const DicomTagReader& reader) {
  DicomFacts f;
  f.transferSyntax = TextOf(reader, kTransferSyntax);
  f.photometric = TextOf(reader, kPhotometric);
  f.windowCenter = TextOf(reader, kWindowCenter);
  f.windowWidth = TextOf(reader, kWindowWidth);
  f.shape = TextOf(reader, kPresentationShape);
  f.bitsAllocated = UnsignedOf(reader, kBitsAllocated);
  f.bitsStored = UnsignedOf(reader, kBitsStored);
  f.frames = NumberOf(TextOf(reader, kFrames));
  f.intercept = NumberOf(TextOf(reader, kRescaleIntercept));
  f.slope = NumberOf(TextOf(reader, kRescaleSlope));
  return f;
}

std::string DicomText(const DicomFacts& f, const ImageView& view) {
  std::string t;
  t += "  transfer syntax:  " + Shown(f.transferSyntax) + "\n";
  t += "  photometric:      " + Shown(f.photometric) + "\n";
  t += "  bits:             " +
       (f.bitsAllocated ? std::to_string(*f.bitsAllocated) : std::string("(none)")) +
       " allocated, " + (f.bitsStored ? std::to_string(*f.bitsStored) : std::string("(none)")) +
       " stored\n";
  t += "  frames:           " + (f.frames ? Shown(f.frames) : std::string("1 (none given)")) + "\n";
  t += "  rescale:          intercept " + Shown(f.intercept) + ", slope " + Shown(f.slope) + "\n";
  t += "  file window:      centre " + Shown(f.windowCenter) + ", width " + Shown(f.windowWidth) +
       ": levels " + Window(view.window) + "\n";
  t += "  presentation:     " + Shown(f.shape) + (view.inverse ? " (inverted)" : "") + "\n";
  return t;
}

std::string DicomJson(const DicomFacts& f, const ImageView& view, int indent) {
  JsonObject json;
  const auto text = [&](const char* key, const std::string& v) { json.Text(key, v); };
  const auto number = [&](const char* key, double v) { json.Real(key, v); };
  const auto whole = [&](const char* key, uint32_t v) { json.Number(key, v); };
  Optional(json, "transferSyntax", f.transferSyntax, text);
  Optional(json, "photometricInterpretation", f.photometric, text);
  Optional(json, "bitsAllocated", f.bitsAllocated, whole);
  Optional(json, "bitsStored", f.bitsStored, whole);
  Optional(json, "frames", f.frames, number);
  Optional(json, "rescaleIntercept", f.intercept, number);
  Optional(json, "rescaleSlope", f.slope, number);
  Optional(json, "windowCenter", f.windowCenter, text);
  Optional(json, "windowWidth", f.windowWidth, text);
  json.Raw("fileWindow", JsonWindow(view.window, indent + 2));
  Optional(json, "presentationLutShape", f.shape, text);
  json.Bool("inverse", view.inverse);
  return json.Str(indent);
}

}  // namespace

JobOutcome InfoOf(const std::string& path, const CliOptions& options) {
  JobOutcome outcome;
  LoadedInput input;
  const LoadResult loaded = LoadInput(path, options, &input);
  if (!loaded.ok()) {
    outcome.error = LoadFailureText(loaded);
    return outcome;
  }
  uint64_t fileBytes = 0;
  CheckImageFile(path, &fileBytes);
  DicomFacts facts;
  const bool dicom = input.source->Dicom() != nullptr;
  if (dicom) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, &bytes, &outcome.error)) return outcome;
    facts = ReadFacts(DicomTagReader(bytes.data(), bytes.size()));
  }
  RAWProcessor& store = input.store;
  const uint16_t median = MedianLevel(store);
  const LevelWindow automatic = InitialLevelWindow(store);
  outcome.ok = true;

  if (options.json) {
    JsonObject json;
    json.Text("file", path)
        .Text("kind", input.source->Format().name)
        .Number("fileBytes", int64_t(fileBytes))
        .Number("width", store.width)
        .Number("height", store.height)
        .Number("samples", store.GetPixelCount())
        .Number("bitDepth", store.bitDepth)
        .Number("min", store.minLevel)
        .Number("max", store.maxLevel)
        .Number("median", median)
        .Raw("autoWindow", JsonWindow(automatic, 4));
    if (dicom) json.Raw("dicom", DicomJson(facts, input.view, 4));
    outcome.text = "  " + json.Str(2);
    return outcome;
  }
  std::string& t = outcome.text;
  t = path + "\n";
  std::string kind = input.source->Format().name;
  for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  t += "  kind:             " + kind + "\n";
  t += "  file size:        " + std::to_string(fileBytes) + " bytes\n";
  t += "  image:            " + std::to_string(store.width) + " x " + std::to_string(store.height);
  if (store.GetPixelCount() != uint64_t(store.width) * store.height)
    t += " (" + std::to_string(store.GetPixelCount()) + " samples)";
  t += "\n  bit depth:        " + std::to_string(store.bitDepth) + "\n";
  t += "  levels:           min " + std::to_string(store.minLevel) + ", max " +
       std::to_string(store.maxLevel) + ", median " + std::to_string(median) + "\n";
  t += "  automatic window: " + Window(automatic) + "\n";
  if (dicom) t += DicomText(facts, input.view);
  return outcome;
}
