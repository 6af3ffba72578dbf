// The settings kept in "Quorvel.ini" beside the program: read once while the controller is
// built, written back once when the main window closes.
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>

#include <cstdlib>

#include "DialogMain.h"
#include "Platform.h"
#include "minIni.h"

namespace {

constexpr int32_t kDefaultRawHeight = 3072;

// A colour key holds a number in C notation (0x.., 0.. octal or decimal); its low 32 bits are
// the toolkit colour, so that 0xff555500 keeps every bit.
StoredColor ReadColor(const char* key, const char* path) {
  char text[512];
  StoredColor color;
  if (IniGetString("COLORS", key, "", text, sizeof text, path) <= 0) return color;
  color.value = static_cast<uint32_t>(std::strtoull(text, nullptr, 0));
  color.present = true;
  return color;
}

}  // namespace

std::string DialogMain::SettingsPath() { return programFolder + "Quorvel.ini"; }

void DialogMain::LoadSettings() {
  const std::string path = SettingsPath();
  const char* file = path.c_str();
  windowX = IniGetLong("POSITION", "X", 20, file);
  windowY = IniGetLong("POSITION", "Y", 30, file);
  windowW = IniGetLong("POSITION", "W", 0, file);
  windowH = IniGetLong("POSITION", "H", 0, file);
  const int32_t storedHeight = IniGetLong("DEFAULT", "HEIGHT", kDefaultRawHeight, file);
  rotateCode = IniGetLong("DEFAULT", "ROTATE", 0, file);
  optInvert = IniGetBool("RAWIMAGE", "INVERT", 1, file) != 0;
  optSwap = IniGetBool("RAWIMAGE", "SWAP", 0, file) != 0;
  optSingleByte = IniGetBool("RAWIMAGE", "SINGLEBYTE", 0, file) != 0;
  navigatorColor = ReadColor("IV_MINIMAP", file);
  histogramColor = ReadColor("HG_1", file);
  barColor = ReadColor("HG_2", file);
  windowColor = ReadColor("HG_3", file);
  windowBarColor = ReadColor("HG_4", file);
  rawHeight = commandLineHeight > 0 ? commandLineHeight : storedHeight;
}

void DialogMain::SaveSettings() {
  const std::string path = SettingsPath();
  const char* file = path.c_str();
  // A failed write leaves the file as it was; closing goes on regardless.
  if (mainWindow != nullptr) {
    IniPutLong("POSITION", "X", mainWindow->x(), file);
    IniPutLong("POSITION", "Y", mainWindow->y(), file);
    IniPutLong("POSITION", "W", mainWindow->w(), file);
    IniPutLong("POSITION", "H", mainWindow->h(), file);
  }
  const int height = rawHeightField ? LeadingNumber(rawHeightField->value()) : 0;
  IniPutLong("DEFAULT", "HEIGHT", height != 0 ? height : kDefaultRawHeight, file);
  IniPutLong("DEFAULT", "ROTATE", rotateCode, file);
  IniPutLong("RAWIMAGE", "INVERT", optInvert ? 1 : 0, file);
}
