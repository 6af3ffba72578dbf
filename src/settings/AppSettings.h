// The program's settings as plain values, and their reading from and writing to the INI file,
// without the window: every key with its default, the command-line height's precedence and
// the fitting of the stored window placement to a screen area. The shell reads the file once
// while it is built and writes it back once when the main window closes; where the file lives
// is the shell's business. No toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Imaging.h"

// A colour the settings file may supply; `present` is false when the key was missing or empty.
struct StoredColor {
  uint32_t value = 0;  // toolkit colour: palette index or 0xRRGGBB00
  bool present = false;
};

// The RAW layout last chosen for files of one size. Written as one [RAWLAYOUTS] entry, newest
// first under the keys 1, 2, ...: "<size> <width> <height> <offset> <sample> little|big
// <frames> <pixel pitch in mm>", e.g. "655360 640 512 0 u16 little 1 0.139".
struct RememberedLayout {
  uint64_t fileSize = 0;
  RawLayout layout;  // width and height never 0
  double pixelPitchMm = 0.0;  // 0 when not given; kept for the calibration to come
};
// The layouts of this many sizes are kept; the one used longest ago goes first.
constexpr size_t kRememberedLayouts = 16;

// Every key of the file, each field holding its default until a file supplies it.
struct AppSettings {
  // [POSITION] X, Y, W, H: the main window's stored placement; a size of 0 means none stored.
  int32_t windowX = 20;
  int32_t windowY = 30;
  int32_t windowW = 0;
  int32_t windowH = 0;
  int32_t rawHeight;        // [DEFAULT] HEIGHT, the imaging layer's kDefaultRawHeight by default
  int32_t rotateCode = 0;   // [DEFAULT] ROTATE, kept and written back unchanged
  std::string lastFolder;   // [DEFAULT] LASTFOLDER: where an installed program's choosers open
  bool invert = true;       // [RAWIMAGE] INVERT
  bool swap = false;        // [RAWIMAGE] SWAP: 16-bit samples with the high byte first
  bool singleByte = false;  // [RAWIMAGE] SINGLEBYTE: one byte per sample
  // [COLORS], each a number in C notation (0x.. hexadecimal, 0.. octal or decimal) whose low
  // 32 bits are the colour.
  StoredColor navigatorColor;  // IV_MINIMAP
  StoredColor histogramColor;  // HG_1
  StoredColor barColor;        // HG_2
  StoredColor windowColor;     // HG_3
  StoredColor windowBarColor;  // HG_4
  // [RAWLAYOUTS], newest first, at most kRememberedLayouts, no two of one size.
  std::vector<RememberedLayout> rawLayouts;

  AppSettings();
};

// The settings of the file at iniPath; a missing file, section or key gives the default of
// that field, an integer key that holds no digits gives 0 (see IniGetLong), a flag that is
// neither yes nor no keeps its default (see IniGetBool). LASTFOLDER is cut to 511 bytes.
AppSettings ReadSettings(const std::string& iniPath);

// The layout of the list (AppSettings::rawLayouts) for files of size bytes; null when none.
const RememberedLayout* RememberedLayoutFor(const std::vector<RememberedLayout>& list,
                                            uint64_t size);
// Puts the layout first, in place of the one of its size; the oldest goes beyond the bound.
void RememberLayout(std::vector<RememberedLayout>& list, const RememberedLayout& remembered);

// Which keys WriteSettings writes besides HEIGHT, ROTATE and INVERT, which it always writes.
struct WrittenKeys {
  bool placement = true;    // POSITION X, Y, W, H
  bool lastFolder = false;  // DEFAULT LASTFOLDER
};

// Writes the chosen keys of `settings` into the file at iniPath, keeping every other byte of
// it (the file is made when missing; its folder must exist). A HEIGHT of 0 is written as the
// default height. SWAP, SINGLEBYTE and the colours are only ever read. The remembered layouts
// are written when there are any (so a file without them gains no section). True when every key
// was written; a key that failed leaves the file as it was before that key.
bool WriteSettings(const std::string& iniPath, const AppSettings& settings, WrittenKeys keys);

// The RAW height in force: the command line's when it gave one above 0, else the stored one.
int32_t EffectiveRawHeight(int32_t commandLineHeight, int32_t storedHeight);

// A window's place and size, or a screen's work area, in screen pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// The stored placement made fit for showing: the size raised to the smallest window
// (minW × minH), then cut to the work area (but never below the smallest window), and the
// position moved so that the window lies inside the area, its top left corner first when the
// window is larger than the area.
ScreenRect FitPlacement(ScreenRect stored, ScreenRect area, int minW, int minH);
