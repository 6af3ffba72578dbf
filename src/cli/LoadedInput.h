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
  std::string warning;  // what the load left out (LeftOverNote), for standard error; or ""
};

// Loads the frame options.frame (the first for kAllFrames) of path into input (a fresh
// LoadedInput). RAW files are read with the options' layout (guessed when neither --width
// nor --height is given) and shown inverted (the window's default setting); other formats as
// their view asks. A frame beyond the file's is refused by name. May run on several threads
// at once.
LoadResult LoadInput(const std::string& path, const CliOptions& options, LoadedInput* input);
