// Stepping through the frames of a multi-frame image, the title that names the frame, and the
// meaning of a level as the user reads it.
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

bool DialogMain::StepFrame(int step) {
  if (source == nullptr || source->frames() < 2) return false;
  // While a load or a re-render runs the key is used up, not turned into a scroll.
  if (loading || zoomBusy || !mainGroup->active()) return true;
  const int64_t wanted = int64_t{frameIndex} + step;
  if (wanted < 0 || wanted >= int64_t{source->frames()}) return true;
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
      [read, file = source, index, gray](TaskProgress* progress) {
        read->result = file->LoadFrame(index, *read->incoming, progress);
        if (read->result.ok() && !IsCancelled(progress)) {
          read->gray = ConvertAhead(*read->incoming, gray);
        }
      },
      [this, read, file = source, index, windowed] {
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
  if (source != nullptr && source->frames() > 1) {
    title += " [frame " + std::to_string(frameIndex + 1) + "/" + std::to_string(source->frames());
    if (!frameProblem.empty()) title += ", shown black: " + frameProblem;
    title += "]";
  }
  mainWindow->copy_label((title + windowTitle).c_str());
}

bool DialogMain::StepWindow() {
  if (source == nullptr || loading || zoomBusy || !mainGroup->active()) return false;
  const std::vector<ImageView> views = source->Views();
  if (views.size() < 2) return false;
  windowIndex = static_cast<uint32_t>((windowIndex + 1) % views.size());
  const ImageView& view = views[windowIndex];
  std::string which = "window " + std::to_string(windowIndex + 1) + "/" + std::to_string(views.size());
  if (!view.name.empty()) which += ": " + view.name;
  AppendLog((which + "\n").c_str());
  windowTitle = " [" + which + "]";
  ShowFromStart(view);
  ShowTitle();
  return true;
}

std::string DialogMain::LevelValueText(int level) const {
  if (source == nullptr) return "";
  const LevelMeaning meaning = source->Meaning();
  if (meaning.LevelIsValue()) return "";
  return " = " + meaning.Text(std::clamp(level, 0, 65535));
}
