// profile: the values along a line of one input as CSV, from the imaging layer's LineProfile
// (the window's numbers), to standard output or to a file.
#include <cmath>
#include <cstdio>
#include <string>

#include "Json.h"
#include "LoadedInput.h"
#include "Platform.h"
#include "Verbs.h"

namespace {

// distance_px,distance_mm,value with every number as exact as a double holds it;
// distance_mm is empty when the pixel size is not known.
std::string Csv(const Profile& profile) {
  std::string csv = "distance_px,distance_mm,value\n";
  const bool millimetres = std::isfinite(profile.lengthMm);
  for (size_t t = 0; t < profile.values.size(); ++t) {
    csv += ShortestReal(profile.DistancePx(double(t))) + ",";
    if (millimetres) csv += ShortestReal(profile.DistanceMm(double(t)));
    csv += "," + ShortestReal(profile.values[t] + 0.0) + "\n";
  }
  return csv;
}

std::string Shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// "101 samples over 100 px (50 mm), FWHM 12.5 px (6.25 mm)".
std::string Summary(const Profile& profile) {
  const bool millimetres = std::isfinite(profile.lengthMm);
  std::string t = std::to_string(profile.values.size()) + " samples over " +
                  Shown(profile.lengthPx) + " px";
  if (millimetres) t += " (" + Shown(profile.lengthMm) + " mm)";
  const double fwhm = PeakFwhm(profile.values);
  if (std::isnan(fwhm)) return t + ", no FWHM (the peak does not fall to half height on both sides)";
  t += ", FWHM " + Shown(profile.DistancePx(fwhm)) + " px";
  if (millimetres) t += " (" + Shown(profile.DistanceMm(fwhm)) + " mm)";
  return t;
}

}  // namespace

JobOutcome ProfileOf(const std::string& path, const std::string& output,
                     const CliOptions& options) {
  JobOutcome outcome;
  LoadedInput input;
  const LoadResult loaded = LoadInput(path, options, &input);
  if (!loaded.ok()) {
    outcome.error = LoadFailureText(loaded);
    return outcome;
  }
  Profile profile;
  if (!LineProfile(input.store, *options.line, options.lineWidth, input.source->Meaning(),
                   MeasuredPixelSize(input, options), &profile)) {
    outcome.error = "gives no profile";  // an image without pixels
    return outcome;
  }
  const std::string csv = Csv(profile);
  if (output.empty()) {
    outcome.ok = true;
    outcome.text = csv;
    return outcome;
  }
  std::string why;
  if (!ReplaceFile(output, [&](int fd) { return WriteAllBytes(fd, csv.data(), csv.size()); },
                   &why)) {
    outcome.error = output + ": " + why;
    return outcome;
  }
  outcome.ok = true;
  outcome.text = path + ": " + Summary(profile) + "\n";
  return outcome;
}
