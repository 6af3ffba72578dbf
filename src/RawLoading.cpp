// The RAW loading route: path preparation, the file chooser, the read, the initial level
// window and the first display of the image.
#include "DialogMain.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Light_Button.H>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Imaging.h"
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

void DialogMain::ReportLoadFailure(const std::string& path, const std::string& cause) {
  // The box shows at most 511 characters of the text; a long path gives way to the cause.
  const std::wstring wideCause = ToWide(cause.c_str());
  std::wstring widePath = ToWide(path.c_str());
  const std::wstring head = L"Failed to load file:";
  const size_t room = 511 - std::min<size_t>(511, head.size() + wideCause.size() + 2);
  if (widePath.size() > room) widePath.resize(room);
  std::wstring text = head + widePath + L"\n";
  if (!wideCause.empty()) text += wideCause + L"\n";
  ShowMessageBox(mainWindow, text.c_str(), L"Load Failure:", MessageIcon::Warning);
}

void DialogMain::LoadImageFile(const char* path) {
  if (loading) return;
  loading = true;

  std::string given;
  if (path != nullptr) {
    given = path;
  } else {
    given = ChooseFile(ChooserKind::OpenFile, "Choose a RAW/DCM image file to open",
                       "RAW Image\t*.raw;*.img\nDICOM\t*.dcm", ChooserFolder().c_str(), nullptr);
    if (given.empty()) {
      loading = false;
      return;
    }
    if (TakesDicomRoute(PreparePath(given.c_str(), true, nullptr))) {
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

  // An empty field, a word or a height below 1 all mean the usual detector height.
  int height = std::atoi(rawHeightField->value());
  if (height <= 0) height = static_cast<int>(kDefaultRawHeight);

  RawImportOptions options;
  options.height = static_cast<uint32_t>(height);
  options.bigEndian = settings.swap;
  options.singleByte = settings.singleByte;
  // What the worker makes, for the UI thread to show. The file is read into a store of its
  // own: a failed read leaves the previous image, which is then shown afresh.
  struct Read {
    Stopwatch watch;
    std::unique_ptr<RAWProcessor> incoming{new RAWProcessor()};
    LoadResult result;
    PreparedGray gray;
  };
  const auto read = std::make_shared<Read>();
  const GraySettings gray = RawGraySettings(settings.invert);
  RunLoad(
      [read, prepared, options, gray] {
        read->watch.Start();
        read->result = ImportRaw(prepared, options, *read->incoming);
        read->watch.Stop();
        if (read->result.ok()) read->gray = ConvertAhead(*read->incoming, gray);
      },
      [this, read, prepared] {
        const auto show = [this] {
          levelWindow = InitialLevelWindow(*processor);
          invert = settings.invert;
          if (thresholdButton->value()) thresholdButton->value(0);
          UpdateImageInfo();
          UpdateHistogram();
          RenderImage(false);
        };
        LoadResult& result = read->result;
        if (!result.ok()) {
          ReportLoadFailure(prepared, LoadFailureText(result));
          show();
        } else {
          ClearLog();
          char line[128];
          std::snprintf(line, sizeof line, "File loading time took %ld ms.\n\n",
                        read->watch.ElapsedMs());
          AppendLog(line);
          preparedGray = std::move(read->gray);
          ShowLoadedImage(prepared, std::move(read->incoming), nullptr, 0, result, show);
        }
      });
}
