// The DICOM loading route: the file decoded by the imaging layer and its first frame shown
// through its own window in threshold mode; stepping through the frames of a multi-frame
// file; the meaning of a level as the user reads it; and the choice between the two routes.
#include "DialogMain.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Light_Button.H>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Fl_HistogramDrawer.h"
#include "Imaging.h"

void DialogMain::LoadDicomFile(const char* path) {
  if (path == nullptr || loading) return;
  // The system encoding is UTF-8, so the conversion keeps the bytes: the prepared path is
  // the name the user gave (a dropped URI decoded) and serves as the title too.
  const std::string prepared = PreparePath(path, true, nullptr);
  if (prepared.empty()) {
    loading = false;
    return;
  }
  if (processor == nullptr) processor = new RAWProcessor();

  // What the worker makes, for the UI thread to show.
  struct Read {
    Stopwatch watch;
    LoadResult result;
    std::shared_ptr<const DicomFile> file;
    std::unique_ptr<RAWProcessor> incoming{new RAWProcessor()};
    PreparedGray gray;
  };
  const auto read = std::make_shared<Read>();
  RunLoad(
      [read, prepared] {
        read->watch.Start();
        read->file = DicomFile::Open(prepared, &read->result);
        if (read->file != nullptr) read->result = read->file->LoadFrame(0, *read->incoming);
        read->watch.Stop();
        if (read->result.ok()) {
          read->gray = ConvertAhead(*read->incoming, DicomGraySettings(read->file->View()));
        }
      },
      [this, read, prepared] {
        LoadResult& result = read->result;
        const std::shared_ptr<const DicomFile>& file = read->file;
        if (!result.ok()) {
          // Nothing has been touched: the previous image, its log and the title stay.
          ReportLoadFailure(prepared, LoadFailureText(result));
        } else {
          ClearLog();
          char line[128];
          std::snprintf(line, sizeof line, "Load DCM time took %ld ms.\n\n",
                        read->watch.ElapsedMs());
          AppendLog(line);
          if (file->colourShownAsGrey()) {
            AppendLog("Colour image: shown as grey (its luminance).\n");
          }
          if (file->frames() > 1) {
            std::snprintf(line, sizeof line, "%u frames: Page Down / Page Up step through them.\n",
                          file->frames());
            AppendLog(line);
          }
          const DicomView view = file->View();
          preparedGray = std::move(read->gray);
          ShowLoadedImage(prepared, std::move(read->incoming), file, 0, result, [&] {
            viewer->unloadimage();
            invert = view.inverse;
            rawHeightField->value(std::to_string(result.height).c_str());
            levelWindow = view.window;
            histogram->threshold(levelWindow.low, levelWindow.high);
            UpdateImageInfo();
            UpdateHistogram();
            thresholdButton->value(1);
            RenderThreshold();
          });
        }
      });
}

bool DialogMain::StepFrame(int step) {
  if (dicomFile == nullptr || dicomFile->frames() < 2) return false;
  // While a load or a re-render runs the key is used up, not turned into a scroll.
  if (loading || zoomBusy || !mainGroup->active()) return true;
  const int64_t wanted = int64_t{frameIndex} + step;
  if (wanted < 0 || wanted >= int64_t{dicomFile->frames()}) return true;
  const uint32_t index = static_cast<uint32_t>(wanted);
  struct Read {
    LoadResult result;
    std::unique_ptr<RAWProcessor> incoming{new RAWProcessor()};
    PreparedGray gray;
  };
  const auto read = std::make_shared<Read>();
  // The level window, the inversion and the threshold mode stay as the user left them.
  const bool windowed = thresholdButton->value() != 0;
  const GraySettings gray = CurrentGraySettings(windowed);
  RunLoad(
      [read, file = dicomFile, index, gray] {
        read->result = file->LoadFrame(index, *read->incoming);
        if (read->result.ok()) read->gray = ConvertAhead(*read->incoming, gray);
      },
      [this, read, file = dicomFile, index, windowed] {
        LoadResult& result = read->result;
        if (!result.ok()) {
          ReportLoadFailure(currentPath, LoadFailureText(result));
        } else {
          char line[64];
          std::snprintf(line, sizeof line, "Frame %u of %u\n", index + 1, file->frames());
          AppendLog(line);
          preparedGray = std::move(read->gray);
          ShowLoadedImage(currentPath, std::move(read->incoming), file, index, result, [&] {
            UpdateHistogram();
            if (windowed) {
              RenderThreshold();
            } else {
              UpdateImageInfo();
              RenderImage(false);
            }
          });
        }
      });
  return true;
}

void DialogMain::ShowTitle() {
  // Before the first image the window keeps its program title.
  if (currentPath.empty()) return;
  std::string title = currentPath;
  if (dicomFile != nullptr && dicomFile->frames() > 1) {
    title += " [frame " + std::to_string(frameIndex + 1) + "/" +
             std::to_string(dicomFile->frames()) + "]";
  }
  mainWindow->copy_label(title.c_str());
}

std::string DialogMain::LevelValueText(int level) const {
  if (dicomFile == nullptr || dicomFile->LevelIsValue()) return "";
  return " = " + dicomFile->ValueText(static_cast<uint16_t>(std::clamp(level, 0, 65535)));
}

void DialogMain::LoadFile(const char* path) {
  if (path == nullptr) return;
  if (TakesDicomRoute(PreparePath(path, true, nullptr))) {
    LoadDicomFile(path);
  } else {
    LoadImageFile(path);
  }
}

void DialogMain::LoadDroppedFile(const char* text) {
  if (text == nullptr) return;
  // Only the first name counts; the lines of a dropped list may end in CR LF.
  const std::string name(text, std::strcspn(text, "\r\n"));
  LoadFile(name.c_str());
}
