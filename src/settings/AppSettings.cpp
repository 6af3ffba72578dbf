/*
 * Turns INI text into an AppSettings value and back, and holds the list and rectangle arithmetic
 * that needs no file. ReadSettings passes each plain field's own default as the fallback, while
 * colours and layout lines go through the local helpers. LayoutEntry and ParseLayoutEntry must
 * change together, since one scans field by field what the other prints. The layout list runs
 * newest first, an order RememberLayout sets up and the numbered keys carry from one run to the
 * next.
 */
#include "AppSettings.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "Imaging.h"
#include "minIni.h"

namespace {

// The value's low 32 bits are the toolkit colour, so that 0xff555500 keeps every bit.
StoredColor ReadColor(const char* key, const char* path) {
  char text[512];
  StoredColor color;
  if (IniGetString("COLORS", key, "", text, sizeof text, path) <= 0) return color;
  // Base 0 takes the radix from the prefix. Text that starts with no number yields 0 and still
  // counts as present.
  color.value = static_cast<uint32_t>(std::strtoull(text, nullptr, 0));
  color.present = true;
  return color;
}

// The text of a [RAWLAYOUTS] entry, and back; false for a text that is not one (the entry is
// then passed over).
std::string LayoutEntry(const RememberedLayout& r) {
  char text[160];
  // The pitch keeps six significant digits, so 0.1234567 comes back as 0.123457.
  std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu32 " %" PRIu32 " %" PRIu64 " %s %s %" PRIu32
                " %.6g",
                r.fileSize, r.layout.width, r.layout.height, r.layout.offset,
                SampleTypeName(r.layout.sample), r.layout.bigEndian ? "big" : "little",
                r.layout.frames, r.pixelPitchMm);
  return text;
}

bool ParseLayoutEntry(const char* text, RememberedLayout* out) {
  // Filled locally so that a rejected entry leaves *out untouched.
  RememberedLayout r;
  char sample[8], order[8];
  // All eight fields must convert. %7s leaves room for the terminator in the 8-byte buffers.
  if (std::sscanf(text, "%" SCNu64 " %" SCNu32 " %" SCNu32 " %" SCNu64 " %7s %7s %" SCNu32 " %lf",
                  &r.fileSize, &r.layout.width, &r.layout.height, &r.layout.offset, sample, order,
                  &r.layout.frames, &r.pixelPitchMm) != 8) {
    return false;
  }
  const std::string byteOrder = order;
  if (!ParseSampleType(sample, &r.layout.sample) || (byteOrder != "little" && byteOrder != "big"))
    return false;
  r.layout.bigEndian = byteOrder == "big";
  // The negated comparison also rejects NaN, which %lf accepts and which a test for < 0 would let
  // through.
  if (r.fileSize == 0 || r.layout.width == 0 || r.layout.height == 0 || !(r.pixelPitchMm >= 0))
    return false;
  *out = r;
  return true;
}

}  // namespace

const RememberedLayout* RememberedLayoutFor(const std::vector<RememberedLayout>& list,
                                            uint64_t size) {
  // The result points into the list, so it holds only until the list is next changed.
  for (const RememberedLayout& r : list)
    if (r.fileSize == size) return &r;
  return nullptr;
}

void RememberLayout(std::vector<RememberedLayout>& list, const RememberedLayout& remembered) {
  // Erasing before inserting means that replacing a size in a full list pushes no other entry out.
  // `remembered` must not refer to an element of the list, because erasing shifts them.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const RememberedLayout& r) {
                              return r.fileSize == remembered.fileSize;
                            }),
             list.end());
  list.insert(list.begin(), remembered);
  if (list.size() > kRememberedLayouts) list.resize(kRememberedLayouts);
}

AppSettings::AppSettings() : rawHeight(static_cast<int32_t>(kDefaultRawHeight)) {}

AppSettings ReadSettings(const std::string& iniPath) {
  const char* file = iniPath.c_str();
  const AppSettings defaults;
  AppSettings s;
  s.windowX = IniGetLong("POSITION", "X", defaults.windowX, file);
  s.windowY = IniGetLong("POSITION", "Y", defaults.windowY, file);
  s.windowW = IniGetLong("POSITION", "W", defaults.windowW, file);
  s.windowH = IniGetLong("POSITION", "H", defaults.windowH, file);
  s.rawHeight = IniGetLong("DEFAULT", "HEIGHT", defaults.rawHeight, file);
  s.rotateCode = IniGetLong("DEFAULT", "ROTATE", defaults.rotateCode, file);
  s.invert = IniGetBool("RAWIMAGE", "INVERT", defaults.invert, file) != 0;
  s.swap = IniGetBool("RAWIMAGE", "SWAP", defaults.swap, file) != 0;
  s.singleByte = IniGetBool("RAWIMAGE", "SINGLEBYTE", defaults.singleByte, file) != 0;
  s.navigatorColor = ReadColor("IV_MINIMAP", file);
  s.histogramColor = ReadColor("HG_1", file);
  s.barColor = ReadColor("HG_2", file);
  s.windowColor = ReadColor("HG_3", file);
  s.windowBarColor = ReadColor("HG_4", file);
  char folder[512];
  IniGetString("DEFAULT", "LASTFOLDER", "", folder, sizeof folder, file);
  s.lastFolder = folder;
  // An absent or malformed entry is skipped without ending the scan. Of two entries with one size
  // the lower key wins, being the newer.
  for (size_t i = 1; i <= kRememberedLayouts; ++i) {
    char entry[160];
    RememberedLayout r;
    if (IniGetString("RAWLAYOUTS", std::to_string(i).c_str(), "", entry, sizeof entry, file) > 0 &&
        ParseLayoutEntry(entry, &r) && RememberedLayoutFor(s.rawLayouts, r.fileSize) == nullptr) {
      s.rawLayouts.push_back(r);
    }
  }
  return s;
}

bool WriteSettings(const std::string& iniPath, const AppSettings& s, WrittenKeys keys) {
  const char* file = iniPath.c_str();
  bool written = true;
  // Each key is tried even after one failed: what can be kept is kept.
  const auto put = [&written](int result) { written = written && result != 0; };
  if (keys.placement) {
    put(IniPutLong("POSITION", "X", s.windowX, file));
    put(IniPutLong("POSITION", "Y", s.windowY, file));
    put(IniPutLong("POSITION", "W", s.windowW, file));
    put(IniPutLong("POSITION", "H", s.windowH, file));
  }
  put(IniPutLong("DEFAULT", "HEIGHT",
                 s.rawHeight != 0 ? s.rawHeight : static_cast<int32_t>(kDefaultRawHeight), file));
  put(IniPutLong("DEFAULT", "ROTATE", s.rotateCode, file));
  put(IniPutLong("RAWIMAGE", "INVERT", s.invert ? 1 : 0, file));
  if (keys.lastFolder) put(IniPutString("DEFAULT", "LASTFOLDER", s.lastFolder.c_str(), file));
  // Keys past the list's end stay in the file. If key 2 was malformed, the layout from key 3 is
  // now written under 2, and the next read drops the old key 3 as a duplicate size.
  for (size_t i = 0; i < s.rawLayouts.size(); ++i) {
    put(IniPutString("RAWLAYOUTS", std::to_string(i + 1).c_str(),
                     LayoutEntry(s.rawLayouts[i]).c_str(), file));
  }
  return written;
}

int32_t EffectiveRawHeight(int32_t commandLineHeight, int32_t storedHeight) {
  return commandLineHeight > 0 ? commandLineHeight : storedHeight;
}

ScreenRect FitPlacement(ScreenRect stored, ScreenRect area, int minW, int minH) {
  ScreenRect fit = stored;
  // The minimum wins over the area: with minW 400, a stored 0 gives 400, 3000 in a 1920 area gives
  // 1920, and in a 300 area gives 400.
  fit.w = std::min(std::max(fit.w, minW), std::max(area.w, minW));
  fit.h = std::min(std::max(fit.h, minH), std::max(area.h, minH));
  // The outer max comes last so that the left edge wins. For an area at 0 of width 1920 and a
  // window of 800, a stored 1500 becomes 1120 and -50 becomes 0.
  fit.x = std::max(area.x, std::min(fit.x, area.x + std::max(area.w - fit.w, 0)));
  fit.y = std::max(area.y, std::min(fit.y, area.y + std::max(area.h - fit.h, 0)));
  return fit;
}
