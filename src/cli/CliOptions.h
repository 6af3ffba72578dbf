// The command line of quorvel-cli: `quorvel-cli VERB [OPTION…] FILE…`, options and inputs in
// any order, "--" ending the options. Parsing is a pure function of the arguments, so every
// usage error can be tested without running a verb.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Imaging.h"

enum class Verb { Info, Render, Export, Dump };

// How the 16-bit levels become display grays, as the window would show them.
enum class WindowChoice {
  Initial,  // what the window shows right after the load: full range for a RAW file, the
            // file's own window for a DICOM file
  Auto,     // threshold mode with the window the load suggests (the threshold button's)
  Full,     // the full-range conversion
  Levels,   // threshold mode with the levels given
};

constexpr uint32_t kAllFrames = 0;  // CliOptions::frame for --frame all

struct CliOptions {
  Verb verb = Verb::Info;
  std::vector<std::string> inputs;
  std::string output;  // -o: a file for one input, a folder for several; empty when not given
  bool json = false;

  // How a RAW file is read (RawLayout); the window's defaults. Without --width and --height
  // the layout is guessed from the file.
  uint32_t rawHeight = 3072;
  bool rawHeightGiven = false;             // --height
  uint32_t rawWidth = 0;                   // --width; 0: from the file's size
  uint64_t rawOffset = 0;                  // --offset: header bytes
  std::optional<SampleType> rawSample;     // --sample; unset: u16 (u8 with --single-byte)
  bool swap = false;                       // --big-endian, --swap: big-endian samples
  bool singleByte = false;                 // --single-byte: one byte per sample
  uint32_t rawFrames = 1;                  // --frames; 0: as many whole ones as the file holds

  // --frame: the frame of every input to use, from 1; kAllFrames (render and export) for each
  // frame in turn, written to numbered files.
  uint32_t frame = 1;

  WindowChoice window = WindowChoice::Initial;
  uint16_t low = 0, high = 0;  // for WindowChoice::Levels; low < high
  std::optional<bool> invert;  // unset: the route's own choice (settings default, DICOM shape)
  double zoom = 1.0;           // > 0
  int resizeMethod = 0;        // the window's resize-method entry: 0 nearest, 1 bilinear,
                               // 2 bicubic, 3 lanczos3
  unsigned jobs = 1;           // inputs worked on at the same time, >= 1
};

enum class ParseOutcome {
  Run,        // options holds a verb to run
  ShowHelp,   // print helpText to stdout, exit 0
  ShowVersion,
  UsageError, // print message to stderr, exit 1
};

struct ParsedCommandLine {
  ParseOutcome outcome = ParseOutcome::UsageError;
  CliOptions options;
  std::string message;  // the usage error, one line without the program name
  std::string helpText; // for ShowHelp: the general or the verb's help
};

// args are the arguments after the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The program's version, as the window's title carries it.
const char* CliVersion();
