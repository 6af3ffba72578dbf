/*
 * Turns the argument list of quorvel-cli into a ParsedCommandLine: options to run with, a help
 * text, a version request or a usage error. ParseCommandLine fixes the verb from the first
 * argument, then looks up each option in the kOptions table and lets that row's setter check the
 * value and store it in CliOptions. The verb has to be known first, because it selects between
 * options of the same name and some setters read it. Requirements that involve several options are
 * tested only after the last argument, so options and inputs may come in any order. Nothing here
 * opens an image or prints; the first error ends parsing.
 */
#include "CliOptions.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>

namespace {

// The help texts are fixed literals, not built from the tables below. A new verb, option, default
// or limit therefore has to be written here as well as in kVerbs, kOptions or the setter, or the
// help and the parser drift apart.
const char kGeneralHelp[] =
    "Usage: quorvel-cli VERB [OPTION...] FILE...\n"
    "Reads 16-bit grayscale RAW and DICOM images the way the viewer window does.\n"
    "\n"
    "Verbs:\n"
    "  info    kind, size, bit depth, levels and windows of each file\n"
    "  render  the 8-bit PNG the window's PNG export writes for the same state\n"
    "  export  the 16-bit RAW file and XML sidecar, or the TIFF file, of the window's export\n"
    "  dump    the DICOM element list, one line per element\n"
    "  stats   N, mean, SD, min, max, median, area and SNR of rectangles and ellipses\n"
    "  profile the values along a line, averaged across its width, as CSV\n"
    "\n"
    "Options for every verb:\n"
    "  -j, --jobs N    work on N inputs at the same time (default 1)\n"
    "  -h, --help      this text, or the verb's own after a verb\n"
    "      --version   the program's version\n"
    "\n"
    "A file ending in .dcm (any letter case) is read as DICOM, anything else as RAW.\n"
    "Exit status: 0 when every input was done, 1 for a usage error, 2 when some input\n"
    "failed (each failure is reported on standard error with its file name).\n"
    "See 'quorvel-cli VERB --help' and the manual page quorvel-cli(1).\n";

const char kRawHelp[] =
    "RAW reading (without --width and --height the layout is guessed from the file):\n"
    "      --width W        columns of a RAW file; without it the width follows from its size\n"
    "      --height H       rows (default 3072)\n"
    "      --offset BYTES   header bytes before the first sample (default 0)\n"
    "      --sample T       u8, u16, i16, u32, i32, f32 or f64 (default u16)\n"
    "      --big-endian, --swap\n"
    "                       big-endian samples\n"
    "      --single-byte    one byte per sample, the same as --sample u8\n"
    "      --frames N       frames of W x H one after the other (default 1; 0: as many whole\n"
    "                       ones as the file holds)\n";

// The --frame option has three descriptions because its meaning depends on the verb: this one for
// info, kFramesHelp for render and export, which also take "all", and the lines inside
// kMeasureHelp for stats and profile. SetFrame enforces the same split.
const char kFrameHelp[] =
    "      --frame K        the frame to use, from 1 (default 1)\n";

const char kFramesHelp[] =
    "      --frame K|all    the frame to use, from 1 (default 1); all: every frame, each to\n"
    "                       OUT with _0001, _0002 ... before its extension\n";

const char kInfoHelp[] =
    "Usage: quorvel-cli info [OPTION...] FILE...\n"
    "Prints the kind (raw, dicom or tiff), file size, image size, frames, sample type, byte\n"
    "order, header bytes, whether the RAW layout was guessed, bit depth, minimum, maximum and\n"
    "median level with the values they stand for, and the automatic window of each file; for\n"
    "DICOM also the transfer syntax, photometric interpretation, bits, rescale, the file's\n"
    "window and its presentation shape.\n"
    "\n"
    "      --json           one JSON array, an object per input (failed inputs carry \"error\")\n";

const char kRenderHelp[] =
    "Usage: quorvel-cli render [OPTION...] FILE... -o OUT\n"
    "Writes the 8-bit grayscale PNG that the window's PNG export writes for the same state.\n"
    "OUT is the PNG file for one input, or a folder (made when missing) for several, which\n"
    "then receives NAME.png for each input NAME.EXT.\n"
    "\n"
    "  -o, --output OUT     the PNG file or folder (required)\n"
    "      --window W       auto: threshold mode with the automatic window (the dense\n"
    "                       part of the histogram, as a RAW load suggests it);\n"
    "                       full: the full level range; LOW:HIGH: threshold mode with those\n"
    "                       levels (0..65535, LOW below HIGH). Default: what the window\n"
    "                       shows after the load (full range for RAW, the file's window for\n"
    "                       DICOM)\n"
    "      --invert, --no-invert\n"
    "                       invert the grays or not (default: inverted for RAW as the\n"
    "                       window's default setting, the file's presentation for DICOM)\n"
    "      --zoom Z         display zoom, 1 = one pixel per sample (default 1)\n"
    "      --kernel K       nearest, bilinear, bicubic or lanczos3 (default nearest)\n";

const char kExportHelp[] =
    "Usage: quorvel-cli export [OPTION...] FILE... -o OUT.raw|OUT.tif\n"
    "Writes the headerless 16-bit RAW file and its OUT.raw.xml sidecar that the window's RAW\n"
    "export writes: the samples resampled to the displayed size, with the levels inverted\n"
    "unless the display is inverted. An OUT named .tif or .tiff gets the same samples as one\n"
    "16-bit grey TIFF file instead, as the window's TIFF export writes it (with the pixel\n"
    "spacing of a DICOM file as its resolution). OUT is a folder (made when missing) for\n"
    "several inputs, which then receives NAME.raw and NAME.raw.xml for each input NAME.EXT.\n"
    "\n"
    "  -o, --output OUT     the RAW or TIFF file, or the folder (required)\n"
    "      --zoom Z         display zoom (default 1)\n"
    "      --kernel K       nearest, bilinear, bicubic or lanczos3 (default nearest)\n"
    "      --invert, --no-invert\n"
    "                       the display's inversion (default as for render)\n";

const char kDumpHelp[] =
    "Usage: quorvel-cli dump [OPTION...] FILE...\n"
    "Prints the DICOM element list in file order, as read in the file's own transfer syntax\n"
    "(big-endian and implicit VR included), one line per element (items and delimiters\n"
    "included): tag, VR (\"--\" when unknown), value length, then the value for\n"
    "text and number VRs or the first bytes in hexadecimal for the others. Several files\n"
    "are each introduced by a line \"# FILE\".\n";

const char kStatsHelp[] =
    "Usage: quorvel-cli stats [OPTION...] FILE... --roi X,Y,W,H[,ellipse]...\n"
    "Prints for each region the number N of its pixels, the mean, SD (with N - 1), minimum,\n"
    "maximum and median of their values (the modality values of a DICOM file, such as HU),\n"
    "the area in pixels and in mm2 when the pixel size is known, and SNR = mean / SD. The\n"
    "rectangle X,Y,W,H holds the pixels X..X+W-1 x Y..Y+H-1, the ellipse those of them whose\n"
    "centres lie in the ellipse the rectangle bounds; a region is clipped to the image.\n"
    "\n"
    "      --roi X,Y,W,H[,ellipse]\n"
    "                       a region in pixels, W and H from 1 (given again for more)\n"
    "      --cnr            CNR = |mean1 - mean2| / SD2 of the first region against the\n"
    "                       second, the background\n"
    "      --srb UM         the basic spatial resolution in micrometres: adds the\n"
    "                       normalised SNR, SNR x 88.6 / UM\n"
    "      --json           one JSON array, an object per input (failed inputs carry \"error\")\n";

const char kProfileHelp[] =
    "Usage: quorvel-cli profile [OPTION...] FILE... --line X1,Y1,X2,Y2 [-o OUT]\n"
    "Writes the values along the line from X1,Y1 to X2,Y2 as CSV with the header\n"
    "distance_px,distance_mm,value: round(length) + 1 samples from the first point to the\n"
    "second, each the bilinear value averaged across the line's width; distance_mm is empty\n"
    "when the pixel size is not known. Without -o the CSV goes to standard output (with\n"
    "several inputs each after a line \"# FILE\"); with -o standard output gets one line per\n"
    "input with the length and the FWHM of the highest peak.\n"
    "\n"
    "      --line X1,Y1,X2,Y2\n"
    "                       the line in pixels, pixel centres at whole numbers (required)\n"
    "      --width N        pixels averaged across the line, one pixel apart (default 1)\n"
    "  -o, --output OUT     the CSV file, or a folder (made when missing) that receives\n"
    "                       NAME.csv for each input NAME.EXT\n";

const char kMeasureHelp[] =
    "Measuring:\n"
    "      --frame K        the frame measured, 1 for the first (default 1)\n"
    "      --pixel-spacing MM[,MM]\n"
    "                       a pixel's width and height in mm (one number for square\n"
    "                       pixels) instead of the file's Pixel Spacing or Imager Pixel\n"
    "                       Spacing\n";

// One bit per verb, at the position of its Verb number, so that a table row can name several verbs
// in one unsigned. The groups are written out by hand: a new verb joins "every verb" options only
// once its bit is added to kAll, and the RAW layout options only through kLoading. dump is left
// out of kLoading, so --height or --frame with dump is a usage error.
enum VerbMask : unsigned {
  kInfo = 1u << static_cast<unsigned>(Verb::Info),
  kRender = 1u << static_cast<unsigned>(Verb::Render),
  kExport = 1u << static_cast<unsigned>(Verb::Export),
  kDump = 1u << static_cast<unsigned>(Verb::Dump),
  kStats = 1u << static_cast<unsigned>(Verb::Stats),
  kProfile = 1u << static_cast<unsigned>(Verb::Profile),
  kMeasuring = kStats | kProfile,
  kAll = kInfo | kRender | kExport | kDump | kMeasuring,
  kLoading = kInfo | kRender | kExport | kMeasuring,
};

struct VerbName {
  const char* name;
  Verb verb;
};
// The one place where a verb's spelling meets its enumerator. Parsing, the "help VERB" form,
// VerbList and VerbText all walk this table, so a verb without a row here cannot be typed. Its
// order is the order in which error messages list the verbs.
const VerbName kVerbs[] = {{"info", Verb::Info},   {"render", Verb::Render},
                           {"export", Verb::Export}, {"dump", Verb::Dump},
                           {"stats", Verb::Stats},   {"profile", Verb::Profile}};

// Must stay the same formula as the VerbMask enumerators, since the result is tested against the
// masks stored in kOptions.
unsigned MaskOf(Verb verb) { return 1u << static_cast<unsigned>(verb); }

// Declared ahead of its definition because SetFrame names the verb in its message.
const char* VerbText(Verb verb);

// A value parser: false with *why set when the text is not acceptable.
using Setter = std::function<bool(const std::string& value, CliOptions* options, std::string* why)>;

// One row of the option table. For an option with takesValue false the setter is still called,
// with an empty value, and its return value still counts: false ends parsing with whatever it put
// in *why.
struct OptionSpec {
  const char* longName;  // without the dashes
  char shortName;        // 0 when there is none
  bool takesValue;
  unsigned verbs;        // VerbMask of the verbs that accept it
  Setter set;
};

// Accepts plain decimal digits only, up to max inclusive, and leaves *out untouched on failure.
// The first character is checked by hand because strtoull would skip leading blanks and accept a
// sign, turning "-1" into a huge positive number instead of refusing it.
bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long* out) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  // strtoull reports overflow through errno and never clears it, so an old error would otherwise
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  // The errno test is not covered by the comparison with max: for --offset max is the largest
  // 64-bit value, which is also what strtoull returns on overflow, so "99999999999999999999" would
  // pass as that offset. The end test refuses trailing text such as "12px".
  if (errno != 0 || *end != '\0' || value > max) return false;
  *out = value;
  return true;
}

// The upper limit is the largest signed 32-bit number, so the stored height also fits an int. Zero
// passes ParseUnsigned and is refused separately.
bool SetHeight(const std::string& value, CliOptions* o, std::string* why) {
  unsigned long long height;
  if (!ParseUnsigned(value, 0x7FFFFFFF, &height) || height == 0) {
    *why = "--height needs a whole number of rows from 1 to 2147483647, not '" + value + "'";
    return false;
  }
  o->rawHeight = static_cast<uint32_t>(height);
  // Kept beside the number because rawHeight alone cannot tell a typed height from no option at
  // all when the typed number equals the initial one.
  o->rawHeightGiven = true;
  return true;
}

// The columns of a RAW file, for the loading verbs other than profile; there the same spelling
// reaches SetLineWidth.
bool SetWidth(const std::string& value, CliOptions* o, std::string* why) {
  unsigned long long width;
  if (!ParseUnsigned(value, 0x7FFFFFFF, &width) || width == 0) {
    *why = "--width needs a whole number of columns from 1 to 2147483647, not '" + value + "'";
    return false;
  }
  o->rawWidth = static_cast<uint32_t>(width);
  return true;
}

bool SetOffset(const std::string& value, CliOptions* o, std::string* why) {
  unsigned long long offset;
  if (!ParseUnsigned(value, UINT64_MAX, &offset)) {
    *why = "--offset needs a whole number of header bytes, not '" + value + "'";
    return false;
  }
  o->rawOffset = offset;
  return true;
}

bool SetSample(const std::string& value, CliOptions* o, std::string* why) {
  SampleType type;
  if (!ParseSampleType(value, &type)) {
    *why = "--sample is one of u8, u16, i16, u32, i32, f32, f64, not '" + value + "'";
    return false;
  }
  o->rawSample = type;
  return true;
}

// Zero is a valid answer here, unlike in SetFrame, and is stored as it stands: it asks for as many
// whole frames as the file holds. The limit of UINT32_MAX keeps the cast from cutting off high
// bits.
bool SetFrames(const std::string& value, CliOptions* o, std::string* why) {
  unsigned long long frames;
  if (!ParseUnsigned(value, UINT32_MAX, &frames)) {
    *why = "--frames needs a whole number of frames (0: as many as the file holds), not '" +
           value + "'";
    return false;
  }
  o->rawFrames = static_cast<uint32_t>(frames);
  return true;
}

// Reads o->verb, which ParseCommandLine sets before it handles any option. "all" is accepted only
// by the verbs that write an image per frame and is stored as kAllFrames; a number counts from 1
// and is not compared with the file's frame count, which is not known while parsing.
bool SetFrame(const std::string& value, CliOptions* o, std::string* why) {
  const bool writes = o->verb == Verb::Render || o->verb == Verb::Export;
  if (value == "all") {
    if (!writes) {
      *why = "--frame all applies to render and export; " + std::string(VerbText(o->verb)) +
             " takes one frame number";
      return false;
    }
    o->frame = kAllFrames;
    return true;
  }
  unsigned long long frame;
  if (!ParseUnsigned(value, UINT32_MAX, &frame) || frame == 0) {
    *why = "--frame needs a frame number from 1" +
           std::string(writes ? " or all" : "") + ", not '" + value + "'";
    return false;
  }
  o->frame = static_cast<uint32_t>(frame);
  return true;
}

bool SetJobs(const std::string& value, CliOptions* o, std::string* why) {
  unsigned long long jobs;
  if (!ParseUnsigned(value, 1024, &jobs) || jobs == 0) {
    *why = "-j needs a number of jobs from 1 to 1024, not '" + value + "'";
    return false;
  }
  o->jobs = static_cast<unsigned>(jobs);
  return true;
}

// The number must be usable both as a double and as a float. "1e-50" is a positive double but
// becomes 0 as a float, and "1e39" exceeds the float range, so both are refused. Writing the test
// as !(zoom > 0.0) also catches "nan", for which every comparison is false. The empty text is
// tested first because end is still null then and must not be dereferenced.
bool SetZoom(const std::string& value, CliOptions* o, std::string* why) {
  char* end = nullptr;
  errno = 0;
  const double zoom = value.empty() ? 0.0 : std::strtod(value.c_str(), &end);
  // The display size is the source size times the zoom in single precision.
  if (value.empty() || errno != 0 || *end != '\0' || !(zoom > 0.0) ||
      !(static_cast<float>(zoom) > 0.0f) || !std::isfinite(static_cast<float>(zoom))) {
    *why = "--zoom needs a positive number, not '" + value + "'";
    return false;
  }
  o->zoom = zoom;
  return true;
}

// The match ignores letter case, and the position in kNames is what gets stored: "Bicubic" gives
// resizeMethod 2. The order of the names is therefore part of the meaning and has to follow the
// numbering of the resize methods.
bool SetKernel(const std::string& value, CliOptions* o, std::string* why) {
  static const char* const kNames[] = {"nearest", "bilinear", "bicubic", "lanczos3"};
  std::string lower;
  // tolower is defined only for unsigned char values and EOF, so a byte above 127 must be
  // converted before the call where char is signed.
  for (const char c : value)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int m = 0; m < 4; ++m) {
    if (lower == kNames[m]) {
      o->resizeMethod = m;
      return true;
    }
  }
  *why = "--kernel is one of nearest, bilinear, bicubic, lanczos3, not '" + value + "'";
  return false;
}

// Either a keyword or two levels. "100:4000" splits at position 3 into 100 and 4000; "100:" and
// "1:2:3" fail because the part after the first colon is not a whole number. Equal levels are
// refused too, so a stored pair has low < high. When the option is repeated the last one decides
// the mode.
bool SetWindow(const std::string& value, CliOptions* o, std::string* why) {
  if (value == "auto") {
    o->window = WindowChoice::Auto;
    return true;
  }
  if (value == "full") {
    o->window = WindowChoice::Full;
    return true;
  }
  const size_t colon = value.find(':');
  unsigned long long low, high;
  if (colon == std::string::npos || !ParseUnsigned(value.substr(0, colon), 65535, &low) ||
      !ParseUnsigned(value.substr(colon + 1), 65535, &high) || low >= high) {
    *why = "--window is auto, full or LOW:HIGH with levels 0..65535 and LOW below HIGH, not '" +
           value + "'";
    return false;
  }
  o->window = WindowChoice::Levels;
  o->low = static_cast<uint16_t>(low);
  o->high = static_cast<uint16_t>(high);
  return true;
}

// The comma-separated fields of text.
std::vector<std::string> Fields(const std::string& text) {
  // Starts with one empty field, so the result is never empty and callers may use f[0] and
  // f.back() without a size check. Empty fields are kept: "1,,2" gives "1", "" and "2", and the
  // number parsers then refuse the middle one.
  std::vector<std::string> fields(1);
  for (const char c : text) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Any finite number strtod understands, such as "-2.5" or "1e3"; "inf" and "nan" are refused, and
// *out changes only on success. The decimal mark follows the process's LC_NUMERIC locale, which is
// a point until setlocale changes it.
bool ParseReal(const std::string& text, double* out) {
  char* end = nullptr;
  errno = 0;
  const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// A whole number of pixels, negative ones included (a region may start left of the image).
bool ParseWhole(const std::string& text, long long* out) {
  // The sign is taken off here because ParseUnsigned insists on a leading digit. That also settles
  // the odd cases: "-" leaves an empty text and "--5" leaves "-5", and both are refused. The
  // result lies between -2147483647 and 2147483647.
  const bool negative = !text.empty() && text[0] == '-';
  unsigned long long magnitude;
  if (!ParseUnsigned(negative ? text.substr(1) : text, 0x7FFFFFFF, &magnitude)) return false;
  *out = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return true;
}

// Adds a region instead of replacing one, so the order on the command line is the order of
// o->regions, which --cnr depends on. "-5,0,10,10,ellipse" gives an ellipse whose bounding
// rectangle starts five pixels left of the image; clipping is left to the measurement. A fifth
// field of "rectangle" means the same as leaving it out.
bool AddRoi(const std::string& value, CliOptions* o, std::string* why) {
  const std::vector<std::string> f = Fields(value);
  long long x, y, w, h;
  const bool shaped = f.size() == 5 && (f[4] == "ellipse" || f[4] == "rectangle");
  // The field count is checked before any field is read, and || stops there, so f[0] to f[3] exist
  // whenever they are parsed.
  if ((f.size() != 4 && !shaped) || !ParseWhole(f[0], &x) || !ParseWhole(f[1], &y) ||
      !ParseWhole(f[2], &w) || !ParseWhole(f[3], &h) || w < 1 || h < 1) {
    *why = "--roi is X,Y,W,H or X,Y,W,H,ellipse in whole pixels with W and H from 1, not '" +
           value + "'";
    return false;
  }
  const RoiShape shape =
      shaped && f[4] == "ellipse" ? RoiShape::Ellipse : RoiShape::Rectangle;
  o->regions.push_back(
      Roi{shape, x, y, static_cast<uint32_t>(w), static_cast<uint32_t>(h)});
  return true;
}

// Coordinates may be fractional or negative, and they are not compared with the image, whose size
// is unknown here.
bool SetLine(const std::string& value, CliOptions* o, std::string* why) {
  const std::vector<std::string> f = Fields(value);
  ProfileLine l;
  if (f.size() != 4 || !ParseReal(f[0], &l.x1) || !ParseReal(f[1], &l.y1) ||
      !ParseReal(f[2], &l.x2) || !ParseReal(f[3], &l.y2)) {
    *why = "--line is X1,Y1,X2,Y2 in pixels, not '" + value + "'";
    return false;
  }
  // Two equal points give no direction, so there would be no "across" to average over. The
  // comparison is exact: points any distance apart are accepted.
  if (l.x1 == l.x2 && l.y1 == l.y2) {
    *why = "--line needs two different points, not '" + value + "'";
    return false;
  }
  o->line = l;
  return true;
}

// What --width means for profile: how many pixels are averaged across the line. It writes
// lineWidth and leaves rawWidth alone.
bool SetLineWidth(const std::string& value, CliOptions* o, std::string* why) {
  unsigned long long width;
  if (!ParseUnsigned(value, 65535, &width) || width == 0) {
    *why = "--width needs a whole number of pixels from 1 to 65535, not '" + value + "'";
    return false;
  }
  o->lineWidth = static_cast<uint32_t>(width);
  return true;
}

bool SetSrb(const std::string& value, CliOptions* o, std::string* why) {
  double srb;
  if (!ParseReal(value, &srb) || !(srb > 0.0)) {
    *why = "--srb needs the basic spatial resolution in micrometres, a positive number, not '" +
           value + "'";
    return false;
  }
  o->srbUm = srb;
  return true;
}

// One number serves for both sides, since f[0] and f.back() are then the same field: "0.1" gives
// 0.1 by 0.1 mm, "0.1,0.2" a pixel 0.1 wide and 0.2 high. The width comes first, the reverse of
// DICOM's Pixel Spacing, which lists the distance between rows first.
bool SetPixelSpacing(const std::string& value, CliOptions* o, std::string* why) {
  const std::vector<std::string> f = Fields(value);
  PixelSize size;
  if (f.size() > 2 || !ParseReal(f[0], &size.xMm) || !ParseReal(f.back(), &size.yMm) ||
      !size.known()) {
    *why = "--pixel-spacing is MM or MM,MM: a pixel's width and height in millimetres, "
           "positive, not '" + value + "'";
    return false;
  }
  o->pixelSpacing = size;
  return true;
}

// Two rows may share a long name as long as their verb masks do not overlap; with overlapping
// masks FindOption would return the earlier row and the later one could never be reached. Several
// flag setters return the value of their own assignment, which works only because that value is
// true.
const OptionSpec kOptions[] = {
    {"output", 'o', true, kRender | kExport | kProfile,
     [](const std::string& v, CliOptions* o, std::string* why) {
       // An empty name is refused because an empty output is how ParseCommandLine later recognises
       // that -o was not given.
       if (v.empty()) *why = "-o needs a file or folder name";
       o->output = v;
       return !v.empty();
     }},
    {"jobs", 'j', true, kAll, SetJobs},
    {"json", 0, false, kInfo | kStats,
     [](const std::string&, CliOptions* o, std::string*) { return o->json = true; }},
    // profile's --width is the line's.
    {"width", 0, true, kLoading & ~kProfile, SetWidth},
    {"height", 0, true, kLoading, SetHeight},
    {"offset", 0, true, kLoading, SetOffset},
    {"sample", 0, true, kLoading, SetSample},
    {"big-endian", 0, false, kLoading,
     [](const std::string&, CliOptions* o, std::string*) { return o->swap = true; }},
    {"swap", 0, false, kLoading,
     [](const std::string&, CliOptions* o, std::string*) { return o->swap = true; }},
    {"single-byte", 0, false, kLoading,
     [](const std::string&, CliOptions* o, std::string*) { return o->singleByte = true; }},
    {"frames", 0, true, kLoading, SetFrames},
    {"frame", 0, true, kLoading, SetFrame},
    {"window", 0, true, kRender, SetWindow},
    {"invert", 0, false, kRender | kExport,
     [](const std::string&, CliOptions* o, std::string*) {
       o->invert = true;
       return true;
     }},
    {"no-invert", 0, false, kRender | kExport,
     [](const std::string&, CliOptions* o, std::string*) {
       // Stored and returned in two steps: the setter's result means "accepted", so handing back
       // the false assigned here would reject the option.
       o->invert = false;
       return true;
     }},
    {"zoom", 0, true, kRender | kExport, SetZoom},
    {"kernel", 0, true, kRender | kExport, SetKernel},
    {"roi", 0, true, kStats, AddRoi},
    {"cnr", 0, false, kStats,
     [](const std::string&, CliOptions* o, std::string*) { return o->cnr = true; }},
    {"srb", 0, true, kStats, SetSrb},
    {"line", 0, true, kProfile, SetLine},
    {"width", 0, true, kProfile, SetLineWidth},
    {"pixel-spacing", 0, true, kMeasuring, SetPixelSpacing},
};

// Joins the verb's own text with the shared blocks that apply to it. A new verb needs a case here,
// or it falls through to the general help.
std::string HelpFor(Verb verb) {
  switch (verb) {
    case Verb::Info: return std::string(kInfoHelp) + kFrameHelp + kRawHelp;
    case Verb::Render: return std::string(kRenderHelp) + kFramesHelp + kRawHelp;
    case Verb::Export: return std::string(kExportHelp) + kFramesHelp + kRawHelp;
    case Verb::Dump: return kDumpHelp;
    case Verb::Stats: return std::string(kStatsHelp) + kMeasureHelp + kRawHelp;
    case Verb::Profile: return std::string(kProfileHelp) + kMeasureHelp + kRawHelp;
  }
  return kGeneralHelp;
}

// "info, render, ...": every verb of the table.
std::string VerbList() {
  std::string list;
  for (const VerbName& v : kVerbs) list += (list.empty() ? "" : ", ") + std::string(v.name);
  return list;
}

// Returns an empty text, not a null pointer, for a verb missing from the table, because callers
// build a std::string from the result.
const char* VerbText(Verb verb) {
  for (const VerbName& v : kVerbs)
    if (v.verb == verb) return v.name;
  return "";
}

ParsedCommandLine Fail(std::string message) {
  ParsedCommandLine result;
  result.outcome = ParseOutcome::UsageError;
  result.message = std::move(message);
  return result;
}

ParsedCommandLine Help(std::string text) {
  ParsedCommandLine result;
  result.outcome = ParseOutcome::ShowHelp;
  result.helpText = std::move(text);
  return result;
}

// Finds the option an argument names, the verb's own where two share a name; for
// "--name=value" and "-jN" the attached value too.
const OptionSpec* FindOption(const std::string& arg, unsigned verbMask, std::string* attached,
                             bool* hasAttached) {
  *hasAttached = false;
  // In "--window=100:4000" the equals sign is at position 8, so the name is the 6 characters from
  // position 2 and the value is "100:4000". "--window=" counts as having a value, an empty one,
  // and so does not swallow the next argument.
  if (arg.compare(0, 2, "--") == 0) {
    const size_t equals = arg.find('=');
    const std::string name =
        arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (equals != std::string::npos) {
      *attached = arg.substr(equals + 1);
      *hasAttached = true;
    }
    // Remembers the first row with the right name in case none fits the verb. For profile, --width
    // passes over the RAW row and returns the line's; for dump neither fits, and the RAW row is
    // returned so that the caller can say the option does not apply instead of calling it unknown.
    const OptionSpec* named = nullptr;
    for (const OptionSpec& spec : kOptions) {
      if (name != spec.longName) continue;
      if ((spec.verbs & verbMask) != 0) return &spec;
      if (named == nullptr) named = &spec;
    }
    return named;
  }
  // Short options. The caller passes only arguments of two or more characters that begin with '-',
  // so arg[1] exists. Everything after the letter is the value, so "-j4" means 4 jobs and letters
  // cannot be bundled. The verb is not considered here; the caller checks the mask.
  for (const OptionSpec& spec : kOptions) {
    if (spec.shortName == 0 || arg[1] != spec.shortName) continue;
    if (arg.size() > 2) {
      if (!spec.takesValue) return nullptr;
      *attached = arg.substr(2);
      *hasAttached = true;
    }
    return &spec;
  }
  return nullptr;
}

}  // namespace

const char* CliVersion() { return QUORVEL_VERSION; }

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return Fail("no verb given; try 'quorvel-cli --help'");
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    // "help render" gives that verb's text, while a bare "help" gives the general one. After
    // --help or -h, further arguments are ignored.
    if (first == "help" && args.size() > 1) {
      for (const VerbName& v : kVerbs)
        if (args[1] == v.name) return Help(HelpFor(v.verb));
      return Fail("no verb '" + args[1] + "'; the verbs are " + VerbList());
    }
    return Help(kGeneralHelp);
  }
  if (first == "--version") {
    ParsedCommandLine result;
    result.outcome = ParseOutcome::ShowVersion;
    return result;
  }

  ParsedCommandLine result;
  // Refers into result, so the setters fill the very object that is returned at the end. The error
  // and help returns build a new object instead, and half-read options do not leak out with them.
  CliOptions& options = result.options;
  bool known = false;
  for (const VerbName& v : kVerbs) {
    if (first == v.name) {
      options.verb = v.verb;
      known = true;
    }
  }
  if (!known) return Fail("no verb '" + first + "'; the verbs are " + VerbList());
  const std::string verbName = VerbText(options.verb);

  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as inputs, not options, which also guarantees
    // FindOption its two characters.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options.inputs.push_back(arg);
      continue;
    }
    // The first "--" is dropped and all later arguments are inputs, even those starting with a
    // dash: "info -- -a.raw" reads the file "-a.raw".
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Takes effect only when parsing gets this far: an earlier bad option is reported instead, and
    // a "--help" that follows an option needing a value is taken as that value.
    if (arg == "--help" || arg == "-h") return Help(HelpFor(options.verb));
    std::string value;
    bool hasAttached;
    const OptionSpec* spec = FindOption(arg, MaskOf(options.verb), &value, &hasAttached);
    if (spec == nullptr) return Fail("unknown option '" + arg + "' for " + verbName);
    if ((spec->verbs & MaskOf(options.verb)) == 0)
      return Fail("option '" + arg + "' does not apply to " + verbName);
    if (spec->takesValue && !hasAttached) {
      if (i + 1 >= args.size()) return Fail("option '" + arg + "' needs a value");
      // The next argument is taken whatever it looks like, so "--roi -5,0,10,10" works without an
      // equals sign. Advancing i keeps it from being read again as an option or input.
      value = args[++i];
    } else if (!spec->takesValue && hasAttached) {
      return Fail("option '" + arg + "' takes no value");
    }
    std::string why;
    if (!spec->set(value, &options, &why)) return Fail(why);
  }

  // Tested after the loop so that the two options may come in either order. Without --sample,
  // value_or supplies U8 and the test passes; when it fails, rawSample must hold a type, so
  // dereferencing it for the message is valid.
  if (options.singleByte && options.rawSample.value_or(SampleType::U8) != SampleType::U8) {
    return Fail(std::string("--single-byte and --sample ") + SampleTypeName(*options.rawSample) +
                " disagree");
  }
  if (options.inputs.empty()) return Fail(verbName + " needs at least one input file");
  // profile also accepts -o but is not included, because without it the CSV goes to standard
  // output.
  const bool writes = options.verb == Verb::Render || options.verb == Verb::Export;
  if (writes && options.output.empty())
    return Fail(verbName + " needs -o OUT (a file for one input, a folder for several)");
  if (options.verb == Verb::Stats && options.regions.empty())
    return Fail("stats needs at least one --roi X,Y,W,H");
  // Only stats accepts --cnr, so the verb needs no test here. More than two regions are allowed.
  if (options.cnr && options.regions.size() < 2)
    return Fail("--cnr needs two regions: --roi for the region, then --roi for its background");
  if (options.verb == Verb::Profile && !options.line)
    return Fail("profile needs --line X1,Y1,X2,Y2");
  // Set only once every check has passed, so a Run outcome comes with a verb, at least one input
  // and the options that verb requires.
  result.outcome = ParseOutcome::Run;
  return result;
}
