// One input file loaded as the window loads it: the format table's route, the RAW reading
// options, and the state the window shows right after the load.
#pragma once

#include <memory>
#include <string>

#include "CliOptions.h"
#include "Imaging.h"

struct LoadedInput {
  RAWProcessor store;
  std::unique_ptr<ImageSource> source;  // the opened file, once opened
  ImageView view;                       // how the file asks to be shown
  GraySettings shown;                   // what the window shows right after the load
};

// Loads the options' frame of path (the first unless --frame says otherwise) into input (a
// fresh LoadedInput); a frame beyond the file's is refused. RAW files are read with the
// options' height, byte order and sample size and shown inverted (the window's default
// setting); other formats as their view asks. May run on several threads at once.
LoadResult LoadInput(const std::string& path, const CliOptions& options, LoadedInput* input);

// The pixel size measurements use: --pixel-spacing when given, else the file's own.
PixelSize MeasuredPixelSize(const LoadedInput& input, const CliOptions& options);
