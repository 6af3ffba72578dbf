// info: what a file holds, as text for people or as a JSON object for scripts. Every fact comes
// from the one reading of the file that also gave the levels: the source's facts, meaning and
// view, and for DICOM the decoder's description.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "DicomImage.h"
#include "Json.h"
#include "LoadedInput.h"
#include "Verbs.h"

namespace {

// The level of the middle sample in level order (the lower middle one for an even count).
uint16_t MedianLevel(RAWProcessor& store) {
  // The counts leave out topLevel, so the walk below finds the median only when it lies under that
  // level. Reaching the end of the loop is itself an answer.
  std::vector<uint32_t> counts;  // levels 0 .. topLevel - 1; the rest are at topLevel
  if (!store.GetHistogram(counts)) return store.topLevel;
  // This is the rank of the middle sample, counted from 1: 5 samples give 3 and 4 give 2. The cast
  // comes before the addition so that the sum is made in 64 bits.
  const uint64_t middle = (uint64_t(store.GetPixelCount()) + 1) / 2;
  uint64_t seen = 0;
  for (size_t level = 0; level < counts.size(); ++level) {
    seen += counts[level];
    // The first level whose running count reaches the rank holds the middle sample. Counts of 1,
    // 2, 1 with no sample at topLevel give rank 2, running counts 1 and 3, and so level 1.
    if (seen >= middle) return static_cast<uint16_t>(level);
  }
  // Fewer than `middle` samples lie below topLevel, so the middle one is at topLevel.
  return store.topLevel;
}

const char* ByteOrderName(const ImageFacts& facts) { return facts.bigEndian ? "big" : "little"; }

// A DICOM text the file leaves empty is printed as a word, so its line does not look cut off.
std::string Shown(const std::string& text) { return text.empty() ? "(none)" : text; }

// %g keeps six significant digits, so 0.000244140625 prints as 0.000244141. The JSON side goes
// through Real, which loses nothing.
std::string Shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string Window(const LevelWindow& window) {
  return std::to_string(window.low) + ".." + std::to_string(window.high);
}

std::string JsonWindow(const LevelWindow& window, int indent) {
  return JsonObject().Number("low", window.low).Number("high", window.high).Str(indent);
}

// The lowest, highest and median level of the loaded frame, and what they stand for.
struct LevelSummary {
  // These are levels as stored; they become values only through meaning, in JsonValues and in the
  // "values" line of the text.
  uint16_t min = 0, max = 0, median = 0;
  LevelMeaning meaning;
};

// Each value is the one that the level stands for. Should a meaning fall as levels rise, "min"
// would be the larger number, because the names follow the levels.
std::string JsonValues(const LevelSummary& levels, int indent) {
  const LevelMeaning& m = levels.meaning;
  return JsonObject()
      .Real("min", m.Value(levels.min))
      .Real("max", m.Value(levels.max))
      .Real("median", m.Value(levels.median))
      .Text("unit", m.unit)
      .Str(indent);
}

// A transfer syntax without a known name is shown by its UID alone, without empty brackets.
std::string TransferSyntaxText(const DicomImageDescription& d) {
  return d.transferSyntaxName.empty() ? d.transferSyntaxUid
                                      : d.transferSyntaxUid + " (" + d.transferSyntaxName + ")";
}

std::string DicomText(const DicomImageDescription& d, const ImageView& view) {
  std::string t;
  t += "  transfer syntax:  " + TransferSyntaxText(d) + "\n";
  t += "  photometric:      " + d.photometric + "\n";
  t += "  bits:             " + std::to_string(d.bitsAllocated) + " allocated, " +
       std::to_string(d.bitsStored) + " stored\n";
  t += "  rescale:          intercept " + Shown(d.intercept) + ", slope " + Shown(d.slope) + "\n";
  // The centre and width are the file's own text, while the levels after them come from the view's
  // window.
  t += "  file window:      centre " + Shown(d.windowCenterText) + ", width " +
       Shown(d.windowWidthText) + ": levels " + Window(view.window) + "\n";
  t += "  presentation:     " + Shown(d.presentationLutShape) + (view.inverse ? " (inverted)" : "") +
       "\n";
  return t;
}

// Facts the file lacks are written as null instead of being dropped, so a script finds the same
// keys for each DICOM input.
std::string DicomJson(const DicomImageDescription& d, const ImageView& view, int indent) {
  JsonObject json;
  json.Text("transferSyntax", d.transferSyntaxUid);
  if (d.transferSyntaxName.empty()) {
    json.Null("transferSyntaxName");
  } else {
    json.Text("transferSyntaxName", d.transferSyntaxName);
  }
  json.Text("photometricInterpretation", d.photometric)
      .Number("bitsAllocated", d.bitsAllocated)
      .Number("bitsStored", d.bitsStored)
      .Number("frames", d.frames)
      .Real("rescaleIntercept", d.intercept)
      .Real("rescaleSlope", d.slope);
  // windowGiven decides here, not the numbers, so a window that is absent cannot pass for a real
  // centre and width.
  if (d.windowGiven) {
    json.Real("windowCenter", d.windowCenter).Real("windowWidth", d.windowWidth);
  } else {
    json.Null("windowCenter").Null("windowWidth");
  }
  // Raw inserts the nested text as it stands, so its indent must be that of this object's fields.
  // With indent 4 the fields stand at 6, the window's fields at 8 and its closing brace at 6.
  json.Raw("fileWindow", JsonWindow(view.window, indent + 2));
  if (d.presentationLutShape.empty()) {
    json.Null("presentationLutShape");
  } else {
    json.Text("presentationLutShape", d.presentationLutShape);
  }
  json.Bool("inverse", view.inverse);
  return json.Str(indent);
}

// The facts of the frame loaded into input, one of the source's frames.
std::string Described(const std::string& path, uint64_t fileBytes, LoadedInput& input,
                      bool asJson) {
  // The source must exist here, so this function may be called only after LoadInput has succeeded.
  const ImageSource& source = *input.source;
  const ImageFacts facts = source.Facts();
  // The pointer is null for a source without a DICOM description; both output forms test it before
  // use.
  const DicomImageDescription* dicom = source.Dicom();
  RAWProcessor& store = input.store;
  LevelSummary levels;
  levels.min = store.minLevel;
  levels.max = store.maxLevel;
  levels.median = MedianLevel(store);
  levels.meaning = source.Meaning();
  // This window is worked out from the loaded levels for any format. It is separate from the
  // window in input.view, which DicomText and DicomJson report.
  const LevelWindow automatic = InitialLevelWindow(store);

  if (asJson) {
    JsonObject json;
    json.Text("file", path)
        .Text("kind", source.Format().name)
        .Number("fileBytes", int64_t(fileBytes))
        .Number("width", store.width)
        .Number("height", store.height)
        .Number("frames", source.frames())
        .Text("sample", SampleTypeName(facts.sample))
        .Text("byteOrder", ByteOrderName(facts))
        .Number("offset", int64_t(facts.offset))
        .Bool("guessed", facts.guessed)
        .Number("samples", store.GetPixelCount())
        .Number("samplesLeftOver", int64_t(facts.samplesLeftOver))
        .Number("nonFiniteSamples", int64_t(facts.nonFiniteSamples))
        .Number("bitDepth", store.bitDepth)
        .Number("min", levels.min)
        .Number("max", levels.max)
        .Number("median", levels.median)
        .Raw("values", JsonValues(levels, 4))
        .Raw("autoWindow", JsonWindow(automatic, 4));
    // The "dicom" key is left out altogether for other formats, not set to null.
    if (dicom != nullptr) json.Raw("dicom", DicomJson(*dicom, input.view, 4));
    // Str does not indent its opening brace, so the two spaces are added here. RunVerb puts the
    // object into its array and adds the comma or line break after it.
    return "  " + json.Str(2);
  }
  std::string kind = source.Format().name;
  // toupper is undefined for negative arguments, which a plain char can be, hence the step through
  // unsigned char.
  for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string t = path + "\n";
  t += "  kind:             " + kind + "\n";
  t += "  file size:        " + std::to_string(fileBytes) + " bytes\n";
  t += "  image:            " + std::to_string(store.width) + " x " + std::to_string(store.height);
  // The sample count is shown only when it differs from width times height. One factor is widened
  // first, so the product is made in 64 bits.
  if (store.GetPixelCount() != uint64_t(store.width) * store.height)
    t += " (" + std::to_string(store.GetPixelCount()) + " samples)";
  if (facts.guessed) t += " (layout guessed)";
  t += "\n  frames:           " + std::to_string(source.frames()) + "\n";
  t += "  sample type:      " + std::string(SampleTypeName(facts.sample)) + "\n";
  t += "  byte order:       " + std::string(ByteOrderName(facts)) + "-endian\n";
  t += "  offset:           " + std::to_string(facts.offset) + " bytes\n";
  if (facts.nonFiniteSamples != 0)
    t += "  non-finite:       " + std::to_string(facts.nonFiniteSamples) +
         " samples (NaN or infinite), shown at level 0\n";
  t += "  bit depth:        " + std::to_string(store.bitDepth) + "\n";
  t += "  levels:           min " + std::to_string(levels.min) + ", max " +
       std::to_string(levels.max) + ", median " + std::to_string(levels.median) + "\n";
  // When levels are already the values, this line would repeat the one above. The JSON form writes
  // "values" in either case.
  if (!levels.meaning.LevelIsValue())
    t += "  values:           min " + levels.meaning.Text(levels.min) + ", max " +
         levels.meaning.Text(levels.max) + ", median " + levels.meaning.Text(levels.median) +
         "\n";
  t += "  automatic window: " + Window(automatic) + "\n";
  if (dicom != nullptr) t += DicomText(*dicom, input.view);
  return t;
}

}  // namespace

JobOutcome InfoOf(const std::string& path, const CliOptions& options) {
  JobOutcome outcome;
  LoadedInput input;
  // A failed load can leave input.source null, so the return below must come before Described.
  const LoadResult loaded = LoadInput(path, options, &input);
  if (!loaded.ok()) {
    outcome.error = LoadFailureText(loaded);
    return outcome;
  }
  // The size starts at 0, so it has a defined value even if the call does not set it.
  uint64_t fileBytes = 0;
  CheckImageFile(path, &fileBytes);
  outcome.ok = true;
  outcome.text = Described(path, fileBytes, input, options.json);
  return outcome;
}
