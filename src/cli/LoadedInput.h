// One input file loaded as the window loads it: the route by the name's extension, the RAW
// reading options, and the state the window shows right after the load.
#pragma once

#include <string>

#include "CliOptions.h"
#include "Imaging.h"

struct LoadedInput {
  RAWProcessor store;
  bool dicom = false;
  DicomView view;       // the file's window and inversion (DICOM only)
  GraySettings shown;   // what the window shows right after the load
};

// Loads path into input (a fresh LoadedInput). RAW files are read with the options' height,
// byte order and sample size and shown inverted (the window's default setting); DICOM files
// through their own window and presentation, decoded on as many threads as the calling
// thread's parallel loops take (omp_get_max_threads). May run on several threads at once (the
// imaging layer runs DICOM imports one at a time).
LoadResult LoadInput(const std::string& path, const CliOptions& options, LoadedInput* input);
