/*
 * Opens one file, loads the chosen frame and fills in how it is shown. A failure to open or a
 * frame out of range returns early, leaving view, shown and warning at their defaults.
 */
#include "LoadedInput.h"

LoadResult LoadInput(const std::string& path, const CliOptions& options, LoadedInput* input) {
  OpenOptions open;
  open.raw.width = options.rawWidth;
  open.raw.height = options.rawHeight;
  open.raw.offset = options.rawOffset;
  // The single-byte option wins over a given sample type; U16 applies when neither is set.
  open.raw.sample =
      options.singleByte ? SampleType::U8 : options.rawSample.value_or(SampleType::U16);
  open.raw.bigEndian = options.swap;
  open.raw.frames = options.rawFrames;
  open.guessRaw = options.rawWidth == 0 && !options.rawHeightGiven;
  LoadResult result;
  input->source = OpenImage(path, open, &result);
  if (input->source == nullptr) return result;
  // Frames count from 1 in the options and from 0 in the source.
  const uint32_t index = options.frame == kAllFrames ? 0 : options.frame - 1;
  if (index >= input->source->frames()) {
    return RefusedBecause("has no frame " + std::to_string(options.frame) + ": it has " +
                          std::to_string(input->source->frames()));
  }
  result = input->source->LoadFrame(index, input->store, nullptr);
  input->view = input->source->View();
  // The window's INVERT setting is on unless its settings file says otherwise.
  input->shown = ShownGraySettings(input->view, true);
  input->warning = LeftOverNote(input->source->Facts());
  return result;
}
