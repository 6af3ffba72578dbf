#include "LoadedInput.h"

LoadResult LoadInput(const std::string& path, const CliOptions& options, LoadedInput* input) {
  OpenOptions open;
  open.raw.height = options.rawHeight;
  open.raw.bigEndian = options.swap;
  open.raw.sample = options.singleByte ? SampleType::U8 : SampleType::U16;
  LoadResult result;
  input->source = OpenImage(path, open, &result);
  if (input->source == nullptr) return result;
  const uint32_t frames = input->source->frames();
  if (options.frame > frames) {
    return RefusedBecause("has no frame " + std::to_string(options.frame) + " (it holds " +
                          std::to_string(frames) + ")");
  }
  result = input->source->LoadFrame(options.frame - 1, input->store, nullptr);
  input->view = input->source->View();
  // The window's INVERT setting is on unless its settings file says otherwise.
  input->shown = ShownGraySettings(input->view, true);
  return result;
}

PixelSize MeasuredPixelSize(const LoadedInput& input, const CliOptions& options) {
  return options.pixelSpacing.known() ? options.pixelSpacing : input.source->Facts().pixelSize;
}
