// The RAW loading route: path preparation, the file chooser, the read, the initial level
// window and the first display of the image.
#include "DialogMain.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Light_Button.H>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform.h"
#include "PlatformUi.h"

namespace {

const char kFileScheme[] = "file://";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A dropped file arrives as a URI: "file://" goes, the %XX escapes are decoded and the
// line ending of the URI list is cut. Other text is returned as it is.
std::string StripFileScheme(const std::string& path) {
  const size_t schemeLength = sizeof kFileScheme - 1;
  if (path.compare(0, schemeLength, kFileScheme) != 0) return path;
  std::string out;
  out.reserve(path.size() - schemeLength);
  for (size_t i = schemeLength; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\r' || c == '\n') break;
    if (c == '%' && i + 2 < path.size()) {
      const int hi = HexDigit(path[i + 1]);
      const int lo = hi < 0 ? -1 : HexDigit(path[i + 2]);
      // %00 would cut the name short; it stays as written.
      if (lo >= 0 && (hi | lo) != 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// The code-page conversion of a path: UTF-8 to wide text and on to the system's narrow
// encoding. Plain ASCII stays as it is, and so does text that is not UTF-8 (its round trip
// through wide text would not give it back).
bool ConvertCodePage(std::string* path) {
  bool ascii = true;
  for (const char c : *path) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return false;
  const char* narrow = ToNarrow(ToWide(path->c_str()));
  if (narrow == nullptr || *path != narrow) return false;
  *path = narrow;
  return true;
}

// Reads a whole file; false when it cannot be opened or read, is empty, or is too large for
// a 32-bit byte count.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  bool ok = std::fseek(file, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(file) : -1;
  ok = ok && size > 0 && static_cast<unsigned long>(size) <= UINT32_MAX &&
       std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    ok = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
  }
  std::fclose(file);
  return ok;
}

}  // namespace

std::string DialogMain::PreparePath(const char* path, bool convertFirst, bool* converted) {
  std::string text = path != nullptr ? path : "";
  bool didConvert;
  if (convertFirst) {
    didConvert = ConvertCodePage(&text);
    text = StripFileScheme(text);
  } else {
    text = StripFileScheme(text);
    didConvert = ConvertCodePage(&text);
  }
  if (converted != nullptr) *converted = didConvert;
  return text;
}

void DialogMain::ApplyInitialLevelWindow() {
  if (processor->GetAutoLevelWindow(levelWindow)) {
    levelWindow.low = 0;
  } else {
    levelWindow.stamp = TickCount();
    levelWindow.low = processor->minLevel;
    levelWindow.high = processor->maxLevel;
  }
}

void DialogMain::LoadImageFile(const char* path) {
  if (loading) return;
  loading = true;

  std::string given;
  if (path != nullptr) {
    given = path;
  } else {
    given = ChooseFile(ChooserKind::OpenFile, "Choose a RAW/DCM image file to open",
                       "RAW Image\t*.raw;*.img\nDICOM\t*.dcm", programFolder.c_str(), nullptr);
    if (given.empty()) {
      loading = false;
      return;
    }
    if (given.find(".dcm") != std::string::npos || given.find(".DCM") != std::string::npos) {
      loading = false;
      LoadDicomFile(given.c_str());
      return;
    }
  }
  // The system encoding is UTF-8, so the conversion keeps the bytes: the prepared path is
  // the name the user gave (a dropped URI decoded) and serves as the title too.
  const std::string prepared = PreparePath(given.c_str(), false, nullptr);

  if (prepared.empty()) {
    ShowMessageBox(mainWindow, L"No image selected.", L"Notice:", MessageIcon::Warning);
    loading = false;
    return;
  }
  if (processor == nullptr) processor = new RAWProcessor();
  if (levelPopup != nullptr) levelPopup->hide();
  mainWindow->cursor(FL_CURSOR_WAIT);

  // An empty field, a word or a height below 1 all mean the usual detector height.
  int height = std::atoi(rawHeightField->value());
  if (height <= 0) height = 3072;

  Stopwatch watch;
  watch.Start();
  processor->bigEndian = optSwap;
  bool read;
  if (!optSingleByte) {
    read = processor->Load(ToWide(prepared.c_str()), static_cast<uint32_t>(height));
  } else {
    std::vector<uint8_t> bytes;
    read = ReadWholeFile(prepared.c_str(), &bytes) &&
           processor->LoadFromBytes(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                    static_cast<uint32_t>(height));
  }

  // A height above the file's sample count leaves a store without a single row: a read that
  // gives nothing to show is a failure, and neither the old picture nor its title may stay
  // on screen as if they were this file.
  const bool empty = read && (processor->width == 0 || processor->height == 0);
  if (empty) {
    processor->Unload();
    viewer->unloadimage();
    currentPath.clear();
    mainWindow->copy_label(ProgramTitle().c_str());
    read = false;
  }
  if (!read) {
    // The box shows at most 511 characters of the text.
    std::wstring text = L"Failed to load file:";
    text += ToWide(prepared.c_str());
    text += L"\n";
    if (text.size() > 511) text.resize(511);
    ShowMessageBox(mainWindow, text.c_str(), L"Load Failure:", MessageIcon::Warning);
  } else {
    ClearLog();
    watch.Stop();
    char line[128];
    std::snprintf(line, sizeof line, "File loading time took %ld ms.\n\n", watch.ElapsedMs());
    AppendLog(line);
    currentPath = prepared;
    mainWindow->copy_label(currentPath.c_str());
  }

  ApplyInitialLevelWindow();
  invert = optInvert;
  if (thresholdButton->value()) thresholdButton->value(0);

  UpdateImageInfo();
  UpdateHistogram();
  RenderImage(false);
  mainWindow->cursor(FL_CURSOR_DEFAULT);
  // Before the first successful read the window keeps its program title.
  if (!currentPath.empty()) mainWindow->copy_label(currentPath.c_str());
  loading = false;
}
