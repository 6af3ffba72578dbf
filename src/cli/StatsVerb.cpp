// stats: the statistics of regions of one input, as text for people or as a JSON object for
// scripts, from the imaging layer's RoiStats (the window's numbers).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Json.h"
#include "LoadedInput.h"
#include "Verbs.h"

namespace {

// The same word serves the text, the JSON and the error message; any shape other than an ellipse
// is called a rectangle.
const char* ShapeName(RoiShape shape) {
  return shape == RoiShape::Ellipse ? "ellipse" : "rectangle";
}

// "ellipse 10,20,30,40", as --roi takes it.
std::string RegionText(const Roi& r) {
  return std::string(ShapeName(r.shape)) + " " + std::to_string(r.x) + "," + std::to_string(r.y) +
         "," + std::to_string(r.width) + "," + std::to_string(r.height);
}

// Six significant digits for people; "none" where a statistic is undefined (SD of one pixel,
// SNR of a constant region).
std::string Shown(double value) {
  // JSON output does not come through here: there Real turns the same undefined statistics into
  // null.
  if (!std::isfinite(value)) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value + 0.0);  // + 0.0: no negative zero
  return text;
}

std::string PixelSizeText(const PixelSize& size, bool given) {
  if (!size.known()) return "not known";
  std::string text = Shown(size.xMm) + " x " + Shown(size.yMm) + " mm";
  // A size given in the options is marked as such and returns first, so the detector note is not
  // added to it.
  if (given) return text + " (given)";
  return size.atDetector ? text + " (at the detector)" : text;
}

// Keys stay in place when a statistic is undefined, with null as the value; "areaMm2" is one that
// can be null.
std::string RegionJson(const Roi& r, const RegionStats& s, const CliOptions& options) {
  JsonObject json;
  json.Text("shape", ShapeName(r.shape))
      .Number("x", r.x)
      .Number("y", r.y)
      .Number("width", r.width)
      .Number("height", r.height)
      .Number("n", int64_t(s.n))
      .Real("mean", s.mean)
      .Real("sd", s.sd)
      .Real("min", s.min)
      .Real("max", s.max)
      .Real("median", s.median)
      .Real("areaPx", s.areaPx)
      .Real("areaMm2", s.areaMm2)
      .Real("snr", s.snr);
  // "snrN" appears only when a positive srbUm was given, since the normalisation needs it.
  if (options.srbUm > 0.0) json.Real("snrN", NormalisedSnr(s.snr, options.srbUm));
  // JsonArray at indent 4 places its items at 6, so the object closes at 6 and its fields stand at
  // 8.
  return json.Str(6);
}

std::string RegionLines(size_t index, const Roi& r, const RegionStats& s,
                        const CliOptions& options) {
  // Regions are numbered from 1 here, as in the error message of StatsOf.
  std::string t = "  region " + std::to_string(index + 1) + ":   " + RegionText(r) + "\n";
  t += "    N " + std::to_string(s.n) + ", mean " + Shown(s.mean) + ", SD " + Shown(s.sd) +
       ", min " + Shown(s.min) + ", max " + Shown(s.max) + ", median " + Shown(s.median) + "\n";
  t += "    area " + Shown(s.areaPx) + " px";
  // The area in mm2 is left out when it is not finite, instead of being printed as "none".
  if (std::isfinite(s.areaMm2)) t += " (" + Shown(s.areaMm2) + " mm2)";
  t += ", SNR " + Shown(s.snr);
  if (options.srbUm > 0.0) t += ", SNRN " + Shown(NormalisedSnr(s.snr, options.srbUm));
  return t + "\n";
}

}  // namespace

JobOutcome StatsOf(const std::string& path, const CliOptions& options) {
  JobOutcome outcome;
  LoadedInput input;
  const LoadResult loaded = LoadInput(path, options, &input);
  if (!loaded.ok()) {
    outcome.error = LoadFailureText(loaded);
    return outcome;
  }
  const LevelMeaning meaning = input.source->Meaning();
  const PixelSize size = MeasuredPixelSize(input, options);
  // Holds one result per region, in the order of options.regions, so both lists share an index.
  std::vector<RegionStats> stats(options.regions.size());
  for (size_t k = 0; k < options.regions.size(); ++k) {
    // All regions are computed before any text is built. One region without a pixel therefore
    // fails the whole input, and no partial result is printed.
    if (!RoiStats(input.store, options.regions[k], meaning, size, &stats[k])) {
      outcome.error = "region " + std::to_string(k + 1) + " (" + RegionText(options.regions[k]) +
                      ") holds no pixel of the " + std::to_string(input.store.width) + " x " +
                      std::to_string(input.store.height) + " image";
      return outcome;
    }
  }
  outcome.ok = true;

  if (options.json) {
    JsonObject json;
    json.Text("file", path).Number("frame", options.frame).Text("unit", meaning.unit);
    // An unknown size gives null for the whole object, not an object with null members.
    if (size.known()) {
      json.Raw("pixelSpacing", JsonObject()
                                   .Real("x", size.xMm)
                                   .Real("y", size.yMm)
                                   .Bool("atDetector", size.atDetector)
                                   .Str(4));
    } else {
      json.Null("pixelSpacing");
    }
    std::vector<std::string> regions;
    for (size_t k = 0; k < stats.size(); ++k)
      regions.push_back(RegionJson(options.regions[k], stats[k], options));
    json.Raw("regions", JsonArray(regions, 4));
    // Compares the first two regions, so the cnr option requires at least two of them.
    if (options.cnr) json.Real("cnr", Cnr(stats[0], stats[1]));
    // The opening brace gets its two spaces here because Str indents only the lines after it.
    outcome.text = "  " + json.Str(2);
    return outcome;
  }
  // A reference, so the lines appended below go straight into the outcome that is returned.
  std::string& t = outcome.text;
  t = path + "\n";
  // The frame line is printed only for files with more than one frame.
  if (input.source->frames() > 1)
    t += "  frame:      " + std::to_string(options.frame) + " of " +
         std::to_string(input.source->frames()) + "\n";
  if (!meaning.unit.empty()) t += "  values in:  " + meaning.unit + "\n";
  // The size counts as given when the options hold a known pixel spacing.
  t += "  pixel size: " + PixelSizeText(size, options.pixelSpacing.known()) + "\n";
  for (size_t k = 0; k < stats.size(); ++k) t += RegionLines(k, options.regions[k], stats[k], options);
  if (options.cnr)
    t += "  CNR:        " + Shown(Cnr(stats[0], stats[1])) + " (region 1 against region 2)\n";
  return outcome;
}
