// render and export: one input loaded as the window loads it, shown in the state the options
// describe, and written by the window's own writers: one frame, or each frame to a file of
// its own.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Imaging.h"
#include "LoadedInput.h"
#include "Verbs.h"

namespace {

// The gray settings of the state the options ask for, starting from what the window shows
// right after the load.
GraySettings SettingsFor(LoadedInput& input, const CliOptions& options) {
  GraySettings settings = input.shown;
  // A window the options give is a straight line, whatever curve the file's own was.
  if (options.window != WindowChoice::Initial) settings.grays.reset();
  switch (options.window) {
    case WindowChoice::Initial:
      break;
    case WindowChoice::Full:
      settings.windowed = false;
      break;
    case WindowChoice::Auto:
      settings.windowed = true;
      settings.window = InitialLevelWindow(input.store);
      break;
    case WindowChoice::Levels:
      settings.windowed = true;
      settings.window = LevelWindow{1, options.low, options.high};  // any stamp but 0 is set
      break;
  }
  if (options.invert.has_value()) settings.invert = *options.invert;
  return settings;
}

// An output name the TIFF row claims (".tif", ".tiff") gets the TIFF export.
bool NamesTiff(const std::string& output) {
  for (const ImageFormat* format : ImageFormats())
    if (std::strcmp(format->name, "tiff") == 0) return format->claimsName(output);
  return false;
}

JobOutcome Failure(std::string why) { return JobOutcome{false, std::string(), std::move(why)}; }

// Names the size that was refused. The zoom is narrowed to float as both callers do, so the sizes
// printed are those computed from the same value; the zoom itself is printed as given.
std::string CannotZoom(const RAWProcessor& store, const CliOptions& options) {
  const float zoom = static_cast<float>(options.zoom);
  char text[128];
  std::snprintf(text, sizeof text, "cannot be shown at zoom %g (%d x %d pixels)", options.zoom,
                DisplaySize(static_cast<int>(store.width), zoom),
                DisplaySize(static_cast<int>(store.height), zoom));
  return text;
}

// The file of frame number (from 1) of a --frame all run: "_0001" before the extension of
// output's last part ("out/a.png" -> "out/a_0001.png").
std::string FrameOutput(const std::string& output, uint32_t number) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%04u", number);
  const size_t slash = output.rfind('/');
  const size_t dot = output.rfind('.');
  const bool hasExtension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return hasExtension ? output.substr(0, dot) + suffix + output.substr(dot) : output + suffix;
}

// Loads path and writes the frame asked for to output, or with --frame all every frame to its
// numbered file, each by write(input, file).
JobOutcome EachFrame(const std::string& path, const std::string& output, const CliOptions& options,
                     JobOutcome (*write)(LoadedInput& input, const std::string& file,
                                         const CliOptions& options)) {
  LoadedInput input;
  const LoadResult loaded = LoadInput(path, options, &input);
  if (!loaded.ok()) return Failure(LoadFailureText(loaded));
  JobOutcome outcome{true, std::string(), std::string()};
  if (options.frame != kAllFrames) {
    outcome = write(input, output, options);
  } else {
    for (uint32_t index = 0; index < input.source->frames() && outcome.ok; ++index) {
      const LoadResult frame =
          index == 0 ? loaded : input.source->LoadFrame(index, input.store, nullptr);
      outcome = frame.ok() ? write(input, FrameOutput(output, index + 1), options)
                           : Failure(LoadFailureText(frame));
    }
  }
  outcome.warning = input.warning;
  return outcome;
}

JobOutcome Render(LoadedInput& input, const std::string& output, const CliOptions& options) {
  const GraySettings settings = SettingsFor(input, options);
  std::vector<uint8_t> gray;
  // Held before the conversion, so that it fails only for want of a picture, and a want of
  // memory is reported as such.
  gray.reserve(input.store.GetPixelCount());
  if (!ConvertToGray(input.store, settings, gray)) return Failure("gives no gray picture");
  DisplayPicture picture;
  if (!ZoomGray(std::move(gray), input.store.width, input.store.height,
                static_cast<float>(options.zoom), options.resizeMethod, &picture)) {
    return Failure(CannotZoom(input.store, options));
  }
  std::string why;
  if (!WriteGrayPng(output, picture.width, picture.height,
                    PixelStrips(picture.pixels.data(), picture.width, picture.width, 1), &why)) {
    return Failure(output + ": " + why);
  }
  return JobOutcome{true, std::string(), std::string()};
}

JobOutcome Export(LoadedInput& input, const std::string& output, const CliOptions& options) {
  const bool inverted = options.invert.value_or(input.shown.invert);
  const float zoom = static_cast<float>(options.zoom);
  const int width = DisplaySize(static_cast<int>(input.store.width), zoom);
  const int height = DisplaySize(static_cast<int>(input.store.height), zoom);
  if (width == 0 || height == 0) return Failure(CannotZoom(input.store, options));
  std::string why;
  // The window writes the levels inverted when its display is not.
  const RawExportOutcome outcome =
      NamesTiff(output) ? ExportTiff(input.store, uint32_t(width), uint32_t(height),
                                     options.resizeMethod, !inverted, input.source->Facts().pixelSize,
                                     output, &why)
                        : ExportRaw(input.store, uint32_t(width), uint32_t(height),
                                    options.resizeMethod, !inverted, output, &why);
  switch (outcome) {
    case RawExportOutcome::Written:
      return JobOutcome{true, std::string(), std::string()};
    case RawExportOutcome::NothingToWrite:
      return Failure("cannot be resampled to " + std::to_string(width) + " x " +
                     std::to_string(height));
    case RawExportOutcome::TooLarge:
      return Failure("the image of " + std::to_string(width) + " x " + std::to_string(height) +
                     " samples at this zoom does not fit in memory");
    case RawExportOutcome::Failed:
    case RawExportOutcome::Cancelled:  // never: the command line gives no progress
      break;
  }
  return Failure(output + ": " + why);
}

}  // namespace

JobOutcome RenderOne(const std::string& path, const std::string& output,
                     const CliOptions& options) {
  return EachFrame(path, output, options, Render);
}

JobOutcome ExportOne(const std::string& path, const std::string& output,
                     const CliOptions& options) {
  return EachFrame(path, output, options, Export);
}
