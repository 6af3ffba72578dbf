// The loading route of every format: path preparation, the file chooser, the read through the
// format table on the load worker, and the first display of the image as its file asks.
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
#include <optional>
#include <string>

#include "Fl_HistogramDrawer.h"
#include "Fl_NoticeBar.h"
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
  if (path != nullptr) {
    LoadFile(path);
    return;
  }
  const std::string chosen = ChooseFile(ChooserKind::OpenFile,
                                        "Choose a RAW/DCM image file to open",
                                        ChooserFilter().c_str(), ChooserFolder().c_str(), nullptr);
  if (!chosen.empty()) LoadFile(chosen.c_str());
}

RawLayout DialogMain::RawLayoutOfControls() const {
  RawLayout layout;
  // An empty field, a word or a height below 1 all mean the usual detector height.
  const int height = std::atoi(rawHeightField->value());
  layout.height = height > 0 ? static_cast<uint32_t>(height) : kDefaultRawHeight;
  layout.bigEndian = settings.swap;
  layout.sample = settings.singleByte ? SampleType::U8 : SampleType::U16;
  return layout;
}

void DialogMain::LoadFile(const char* path) { LoadWithLayout(path, nullptr); }

void DialogMain::LoadFile(const char* path, const RawLayout& layout, double pixelPitchMm) {
  RememberedLayout chosen;
  chosen.layout = layout;
  chosen.pixelPitchMm = pixelPitchMm;
  LoadWithLayout(path, &chosen);
}

void DialogMain::LoadWithLayout(const char* path, const RememberedLayout* chosen) {
  if (path == nullptr) return;
  // The system encoding is UTF-8, so the conversion keeps the bytes: the prepared path is
  // the name the user gave (a dropped URI decoded) and serves as the title too.
  const std::string prepared = PreparePath(path, false, nullptr);
  if (prepared.empty()) {
    ShowMessageBox(mainWindow, L"No image selected.", L"Notice:", MessageIcon::Warning);
    return;
  }
  // The user wants this file now, not the one still being read.
  if (loading) GiveUpLoad();
  if (processor == nullptr) processor = new RAWProcessor();
  if (levelPopup != nullptr) levelPopup->hide();
  layoutNotice->dismiss();

  OpenOptions options;
  options.raw = chosen != nullptr ? chosen->layout : RawLayoutOfControls();
  // What the worker makes, for the UI thread to show. The file is read into a store of its
  // own: a failed read leaves the previous image.
  struct Read {
    const ImageFormat* format = nullptr;
    Stopwatch watch;
    LoadResult result;
    std::shared_ptr<const ImageSource> source;
    std::unique_ptr<RAWProcessor> incoming{new RAWProcessor()};
    PreparedGray gray;
    RawLayoutFindings findings;
  };
  const auto read = std::make_shared<Read>();
  const bool invertSetting = settings.invert;
  const bool layoutChosen = chosen != nullptr;
  RunLoad(
      [read, prepared, options, invertSetting, layoutChosen,
       memory = settings.rawLayouts](TaskProgress* progress) mutable {
        read->watch.Start();
        read->format = &FindFormat(prepared);
        options.progress = progress;
        RawLayoutFindings& findings = read->findings;
        const bool raw = read->format == ImageFormats().front();
        if (raw && CheckImageFile(prepared, &findings.fileSize).ok()) {
          GuessRawLayouts(prepared, &findings.guesses);
          const RememberedLayout* remembered = RememberedLayoutFor(memory, findings.fileSize);
          if (!layoutChosen && remembered != nullptr) {
            options.raw = remembered->layout;
            findings.remembered = true;
          }
        }
        read->source = read->format->open(prepared, options, &read->result);
        if (read->source != nullptr) {
          read->result = read->source->LoadFrame(0, *read->incoming, progress);
        }
        read->watch.Stop();
        if (!read->result.ok() || IsCancelled(progress)) return;
        read->gray = ConvertAhead(*read->incoming,
                                  ShownGraySettings(read->source->View(), invertSetting));
        // What the file was read with, as its source tells: a sidecar of ours may have
        // decided it instead of the layout given.
        const RawLayout shown = LayoutOf(*read->source);
        findings.readAsGiven = raw && SameRawLayout(shown, options.raw);
        findings.remembered = findings.remembered && findings.readAsGiven;
        if (raw && !layoutChosen && !findings.remembered) {
          findings.offered =
              BetterRawLayout(findings.guesses, shown, findings.fileSize, &findings.better);
        }
      },
      [this, read, prepared,
       kept = chosen != nullptr ? std::optional<RememberedLayout>(*chosen) : std::nullopt] {
        ShowReadImage(prepared, *read->format, read->source, std::move(read->incoming),
                      read->result, read->watch, std::move(read->gray),
                      std::move(read->findings), kept ? &*kept : nullptr);
      });
}

void DialogMain::ShowReadImage(const std::string& path, const ImageFormat& format,
                               std::shared_ptr<const ImageSource> source,
                               std::unique_ptr<RAWProcessor> incoming, LoadResult& result,
                               const Stopwatch& watch, PreparedGray gray,
                               RawLayoutFindings findings, const RememberedLayout* chosen) {
  if (!result.ok()) {
    ReportLoadFailure(path, LoadFailureText(result));
    // The previous image stays; a format that says so shows it afresh from its start.
    if (format.failureShowsAfresh) {
      ImageView afresh;
      afresh.inverseFromSettings = true;
      ShowFromStart(afresh);
    }
    return;
  }
  ClearLog();
  char line[128];
  std::snprintf(line, sizeof line, format.loadTimeFormat, watch.ElapsedMs());
  AppendLog(line);
  AppendLog(source->Notes().c_str());
  const ImageView view = source->View();
  const uint32_t height = source->height();
  preparedGray = std::move(gray);
  const bool severalWindows = source->Views().size() > 1;
  ShowLoadedImage(path, std::move(incoming), std::move(source), 0, result, [this, view, height, severalWindows] {
    windowIndex = 0;
    windowTitle.clear();
    if (severalWindows) {
      windowButton->activate();
    } else {
      windowButton->deactivate();
    }
    // The field shows the height the image was read with when that is not what it asked for.
    if (view.windowed || height != RawLayoutOfControls().height) {
      rawHeightField->value(std::to_string(height).c_str());
    }
    ShowFromStart(view);
  });
  // An image that found no memory to be shown in leaves the previous one and its findings.
  if (!result.ok()) return;
  rawFindings = std::move(findings);
  ReportRawLayout(chosen);
}

void DialogMain::ShowFromStart(const ImageView& view) {
  if (view.windowed) {
    viewer->unloadimage();
    invert = view.inverse;
    levelWindow = view.window;
    fileWindow = view.window;
    fileGrays = view.grays;
    histogram->threshold(levelWindow.low, levelWindow.high);
    UpdateImageInfo();
    UpdateHistogram();
    thresholdButton->value(1);
    RenderThreshold();
    return;
  }
  levelWindow = InitialLevelWindow(*processor);
  fileGrays.reset();
  invert = view.inverseFromSettings ? settings.invert : view.inverse;
  if (thresholdButton->value()) thresholdButton->value(0);
  UpdateImageInfo();
  UpdateHistogram();
  RenderImage(false);
}

void DialogMain::LoadDroppedFile(const char* text) {
  if (text == nullptr) return;
  // Only the first name counts; the lines of a dropped list may end in CR LF.
  const std::string name(text, std::strcspn(text, "\r\n"));
  LoadFile(name.c_str());
}
