#include "LoadedInput.h"

LoadResult LoadInput(const std::string& path, const CliOptions& options, LoadedInput* input) {
  OpenOptions open;
  open.raw.height = options.rawHeight;
  open.raw.bigEndian = options.swap;
  open.raw.sample = options.singleByte ? SampleType::U8 : SampleType::U16;
  LoadResult result;
  input->source = OpenImage(path, open, &result);
  if (input->source == nullptr) return result;
  result = input->source->LoadFrame(0, input->store, nullptr);
  input->view = input->source->View();
  // The window's INVERT setting is on unless its settings file says otherwise.
  input->shown = ShownGraySettings(input->view, true);
  return result;
}
