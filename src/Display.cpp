// The display pipeline: the 8-bit conversion and its hand-over to the viewer (first stage),
// and the zoom (second stage), whose tiles the viewer's workers compute while the window
// stays usable; plus the information log and the histogram refresh.
#include "DialogMain.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Text_Display.H>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Fl_HistogramDrawer.h"
#include "Imaging.h"
#include "Platform.h"
#include "PlatformUi.h"

void DialogMain::UpdateImageInfo() {
  if (logDisplay == nullptr) return;
  if (processor == nullptr) {
    AppendLog("*ERROR*\nImage processor not loaded.\n");
    return;
  }
  const uint32_t count = processor->GetPixelCount();
  if (count == 0) {
    AppendLog("*ERROR*\nImage not loaded. size = 0\n");
    return;
  }
  char info[256];
  std::snprintf(info, sizeof info,
                "Image information update:\nPixels count = %d ( %d x %d )\n"
                "Image levels, min = %d | med = %d | max = %d\n",
                static_cast<int>(count), static_cast<int>(processor->width),
                static_cast<int>(processor->height), processor->minLevel, processor->medLevel,
                processor->maxLevel);
  // Levels that stand for other values (Hounsfield units, say) are given those values too.
  const LevelMeaning meaning = source != nullptr ? source->Meaning() : LevelMeaning{};
  const bool values = !meaning.LevelIsValue();
  std::string text = info;
  if (values) {
    text += "Image values, min = " + meaning.Text(processor->minLevel) + " | med = " +
            meaning.Text(processor->medLevel) + " | max = " +
            meaning.Text(processor->maxLevel) + "\n";
  }
  AppendLog(text.c_str());
  if (levelWindow.stamp != 0) {
    char threshold[96];
    std::snprintf(threshold, sizeof threshold, "\nThreshold min = %d, max = %d, wide = %d\n",
                  levelWindow.low, levelWindow.high, levelWindow.high - levelWindow.low);
    text += threshold;
    if (values) {
      text += "Threshold values, min = " + meaning.Text(levelWindow.low) +
              ", max = " + meaning.Text(levelWindow.high) + "\n";
    }
    AppendLog((text + "\n").c_str());
  }
}

void DialogMain::UpdateHistogram() {
  if (processor == nullptr || processor->topLevel == 0 || histogram == nullptr) return;
  std::vector<uint32_t> counts;
  processor->GetHistogram(counts);
  histogram->data(counts);
  histogram->thresholdvisible(levelWindow.stamp != 0);
  if (levelWindow.stamp != 0) histogram->threshold(levelWindow.low, levelWindow.high);
  histogram->maxlevel(processor->maxLevel);
  histogram->redraw();
}

namespace {

bool SameConversion(const GraySettings& a, const GraySettings& b) {
  // The full-range conversion does not read the window.
  return a.windowed == b.windowed && a.invert == b.invert &&
         (!a.windowed || (a.window.low == b.window.low && a.window.high == b.window.high &&
                          a.window.stamp == b.window.stamp && a.grays == b.grays));
}

}  // namespace

DialogMain::PreparedGray DialogMain::ConvertAhead(RAWProcessor& store,
                                                  const GraySettings& settings) {
  PreparedGray prepared;
  prepared.of = &store;
  prepared.settings = settings;
  // A conversion that gave nothing, or lacked memory, leaves the first stage to try again.
  if (!ConvertToGray(store, settings, prepared.bytes)) {
    std::vector<uint8_t>().swap(prepared.bytes);
  }
  return prepared;
}

GraySettings DialogMain::CurrentGraySettings(bool windowed) const {
  GraySettings settings;
  settings.windowed = windowed;
  settings.window = levelWindow;
  if (windowed && levelWindow.stamp == fileWindow.stamp && levelWindow.low == fileWindow.low &&
      levelWindow.high == fileWindow.high)
    settings.grays = fileGrays;
  settings.invert = invert;
  return settings;
}

bool DialogMain::FirstStage(bool windowed) {
  displayOutOfMemory = false;
  const GraySettings settings = CurrentGraySettings(windowed);
  // Taken at most once: the next conversion of this image has other settings.
  PreparedGray prepared = std::move(preparedGray);
  preparedGray = PreparedGray();
  if (prepared.of == processor && !prepared.bytes.empty() &&
      SameConversion(prepared.settings, settings)) {
    grayBytes.swap(prepared.bytes);
    FreeOnWorker([spare = std::move(prepared.bytes)] {});
  } else {
    displayOutOfMemory = !ConvertInto(*processor, settings, grayBytes);
  }
  return HandOverPicture();
}

bool DialogMain::ConvertInto(RAWProcessor& store, const GraySettings& settings,
                             std::vector<uint8_t>& out, TaskProgress* progress) {
  try {
    // Room first, so that a conversion that gives nothing means there was nothing to convert.
    // On success the output keeps its storage, which the viewer gives back from the picture
    // before: a same-size image is neither refilled twice nor faulted in afresh.
    out.reserve(store.GetPixelCount());
    // A conversion that fails leaves its output as it was: the old bytes must not be shown.
    if (!ConvertToGray(store, settings, out, progress)) out.clear();
  } catch (const std::bad_alloc&) {
    // The buffer of this picture goes.
    std::vector<uint8_t>().swap(out);
    return false;
  }
  return true;
}

bool DialogMain::HandOverPicture() {
  viewer->clear_damage();
  pictureCurrent = false;
  // The viewer keeps whatever it showed.
  if (displayOutOfMemory || grayBytes.empty()) return false;
  pictureCurrent = true;
  const size_t w = processor->width;
  const size_t h = processor->height;
  if (w > static_cast<size_t>(INT_MAX) || h > static_cast<size_t>(INT_MAX)) {
    // The toolkit counts a picture's sides in int.
    grayBytes.clear();
    pictureCurrent = false;
    const std::wstring text = L"The picture of " + std::to_wstring(w) + L" x " +
                              std::to_wstring(h) + L" pixels is too large to show.";
    ShowMessageBox(mainWindow, text.c_str(), L"Error", MessageIcon::Error);
    return false;
  }
  if (w > 0 && h > 0) {
    // The gray bytes go over to the viewer as they are: no copy, no colour channels.
    grayBytes.resize(w * h);
    grayBytes = viewer->image(std::move(grayBytes), static_cast<int>(w), static_cast<int>(h));
  }
  return true;
}

bool DialogMain::ShowNewImage(RAWProcessor* incoming, std::shared_ptr<const ImageSource> file,
                              uint32_t frame, const std::function<void()>& show) {
  RAWProcessor* previous = processor;
  std::shared_ptr<const ImageSource> previousFile = std::move(source);
  const uint32_t previousFrame = frameIndex;
  const LevelWindow previousWindow = levelWindow;
  const bool previousInvert = invert;
  const bool previousThreshold = thresholdButton->value() != 0;
  const std::string previousHeight = rawHeightField->value();
  processor = incoming;
  source = std::move(file);
  frameIndex = frame;
  displayOutOfMemory = false;
  show();
  if (!displayOutOfMemory) {
    FreeOnWorker([previous] { delete previous; });
    return true;
  }
  // At once: the previous image is shown again in the memory this one took.
  delete processor;
  processor = previous;
  source = std::move(previousFile);
  frameIndex = previousFrame;
  levelWindow = previousWindow;
  invert = previousInvert;
  thresholdButton->value(previousThreshold ? 1 : 0);
  rawHeightField->value(previousHeight.c_str());
  UpdateHistogram();
  if (previousThreshold) {
    RenderThreshold();
  } else {
    UpdateImageInfo();
    RenderImage(false);
  }
  return false;
}

void DialogMain::ShowLoadedImage(const std::string& path, std::unique_ptr<RAWProcessor> incoming,
                                 std::shared_ptr<const ImageSource> file, uint32_t frame,
                                 LoadResult& result, const std::function<void()>& show) {
  if (ShowNewImage(incoming.release(), std::move(file), frame, show)) {
    currentPath = path;
    frameProblem = result.frameProblem;
    if (!frameProblem.empty()) AppendLog(("Frame shown black: the file " + frameProblem + "\n").c_str());
    return;
  }
  result.reason = LoadReason::OutOfMemory;
  ReportLoadFailure(path, LoadFailureText(result));
}

void DialogMain::RenderImage(bool windowed) {
  if (processor == nullptr) return;
  if (!loading) {
    RenderOnWorker(windowed);
    return;
  }
  // A load shows its image at once, from the conversion it made ahead.
  Stopwatch watch;
  watch.Start();
  if (!FirstStage(windowed)) return;
  watch.Stop();
  LogRenderTime(watch);
  ApplyZoom();
}

void DialogMain::RenderOnWorker(bool windowed) {
  // The store stays as it is until the picture is handed over: the work counts as a load, so
  // nothing that would change or replace it can start meanwhile.
  struct Conversion {
    Stopwatch watch;
    std::vector<uint8_t> bytes;
    bool fitted = true;
  };
  const auto work = std::make_shared<Conversion>();
  work->bytes = std::move(grayBytes);
  RAWProcessor* const store = processor;
  const GraySettings settings = CurrentGraySettings(windowed);
  RunLoad(
      [work, store, settings](TaskProgress* progress) {
        work->watch.Start();
        work->fitted = ConvertInto(*store, settings, work->bytes, progress);
        work->watch.Stop();
      },
      [this, work] {
        grayBytes = std::move(work->bytes);
        displayOutOfMemory = !work->fitted;
        if (!HandOverPicture()) return;
        LogRenderTime(work->watch);
        ApplyZoom();
      },
      true);
}

void DialogMain::LogRenderTime(const Stopwatch& watch) {
  char line[128];
  std::snprintf(line, sizeof line, "## Image process time took %ld ms.\n", watch.ElapsedMs());
  AppendLog(line);
}

void DialogMain::RenderThreshold() {
  if (!thresholdButton->value()) {
    RequestRedraw();
    return;
  }
  if (levelWindow.stamp == 0) return;
  UpdateImageInfo();
  RenderImage(true);
  if (!thresholdButton->active()) thresholdButton->activate();
}

void DialogMain::ApplyZoom() {
  if (!pictureCurrent) return;
  const double v = zoomField->value();
  const double min = zoomField->minimum();
  const double max = zoomField->maximum();
  if (v < min + 0.06) {
    zoomField->value(min + 0.1);
    return;
  }
  if (v > max - 0.04) {
    zoomField->value(max - 0.1);
    return;
  }
  const bool working = viewer->startworkers();
  if (!working) {
    ShowMessageBox(mainWindow, L"Background work failure (pthread) !", L"Error",
                   MessageIcon::Error);
  }
  // The new size and the first look are there at once; the tiles follow from the workers
  // (OnFrameReady), and the window stays usable meanwhile.
  zoomBusy = true;
  const int method = resizeChoice->value();
  if (method != viewer->resizemethod()) viewer->resizemethod(method, false);
  const float z = static_cast<float>(zoomField->value());
  if (z > 0) {
    viewer->scale(z);
    ShowDisplaySize();
    // Without workers nothing is computed, which says nothing of the picture's size.
    if (working && viewer->imgw() == 0 && viewer->image() != nullptr &&
        viewer->resizemethod() >= 0) {
      wchar_t text[128];
      std::swprintf(text, 128, L"The picture cannot be shown at zoom %.2f: it would be too large.",
                    static_cast<double>(z));
      ShowMessageBox(mainWindow, text, L"Error", MessageIcon::Error);
    }
  }
  zoomBusy = !viewer->framecomplete();
  RequestRedraw();
}

void DialogMain::ShowDisplaySize() {
  widthField->value(std::to_string(viewer->imgw()).c_str());
  heightField->value(std::to_string(viewer->imgh()).c_str());
}

void DialogMain::OnFrameReady() { zoomBusy = false; }
