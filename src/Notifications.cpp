// What the controller does with the viewer's notifications: the level readout of a right
// click, the popup that follows the pointer, the measuring caption, drops, the clipboard
// notice, the zoom presets of the digit keys, the layout keys and the zoom steps of the wheel.
#include "DialogMain.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Spinner.H>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "Platform.h"
#include "PlatformUi.h"

namespace {

// Shortest time between two accepted wheel steps.
constexpr uint32_t kWheelIntervalMs = 500;
// When the last wheel step was accepted; 0 until the first one.
uint32_t lastWheelMs = 0;

// Box and label colour of one readout cell. `gray` is the scaled level, above 255 only for
// the maximum level, which is marked instead of being shown as white on white.
struct CellColors {
  Fl_Color box;
  Fl_Color label;
};

CellColors ColorsForGray(unsigned gray) {
  if (gray > 255) return {0xFFFFFF00, 0xFF000000};
  const unsigned rest = 255 - gray;
  const Fl_Color box = gray == 0 ? FL_BLACK : (gray << 24) | (gray << 16) | (gray << 8);
  return {box, 0xFF000000 | (rest << 16) | (rest << 8)};
}

}  // namespace

void DialogMain::OnRightClick(int x, int y) {
  if (levelPopup == nullptr || processor == nullptr || !processor->loaded) return;
  const int64_t w = processor->width;
  const int64_t h = processor->height;
  const int64_t count = processor->GetPixelCount();
  const uint16_t maxLevel = processor->maxLevel;
  const uint16_t* samples = processor->GetPixels();
  const float scale = static_cast<float>(256.0 / maxLevel);

  int centreValue = 0;
  bool centreInside = false;
  for (int r = 0; r < kReadoutRows; ++r) {
    for (int c = 0; c < kReadoutColumns; ++c) {
      const int cell = r * kReadoutColumns + c;
      const int64_t column = int64_t{x} - kReadoutCentreColumn + c;
      const int64_t row = int64_t{y} - kReadoutCentreRow + r;
      const int64_t index = row * w + column;
      const bool inside = samples != nullptr && column >= 0 && column < w && row >= 0 &&
                          row < h && index >= 0 && index < count;
      CellColors colors{FL_BLACK, FL_WHITE};
      if (inside) {
        const uint16_t sample = samples[index];
        const uint16_t v = invert ? static_cast<uint16_t>(maxLevel - sample) : sample;
        // With a maximum level of 0 the product is not a number; such an image is all black.
        const float product = static_cast<float>(v) * scale;
        colors = ColorsForGray(product >= 0.0f ? static_cast<unsigned>(product) : 0u);
        std::snprintf(cellTexts[cell], sizeof cellTexts[cell], "%5d", sample);
        if (cell == kReadoutCentre) {
          centreValue = sample;
          centreInside = true;
        }
      } else {
        std::snprintf(cellTexts[cell], sizeof cellTexts[cell], "-");
      }
      Fl_Box* box = levelCells[cell];
      box->label(cellTexts[cell]);
      box->tooltip(cellTexts[cell]);
      box->color(colors.box);
      box->labelcolor(colors.label);
    }
  }
  char info[128];
  std::snprintf(info, sizeof info,
                "Coordination X:Y = %4d:%4d / 16bits level value = %d(0x%X)", x, y,
                centreValue, static_cast<unsigned>(centreValue));
  popupInfoBox->copy_label((info + (centreInside ? LevelValueText(centreValue) : "")).c_str());
  levelPopup->show();
}

void DialogMain::OnZoomChanged(float) {}

void DialogMain::OnPanning(int, int) {}

void DialogMain::OnMouseMove(int x, int y) {
  if (levelPopup == nullptr || mainWindow == nullptr || levelPopup->visible()) return;
  levelPopup->position(mainWindow->x_root() + x + 10, mainWindow->y_root() + y + 10);
}

void DialogMain::OnMeasure(int x1, int y1, int x2, int y2, bool done) {
  const float s = viewer->scale();
  const float dx = std::trunc(static_cast<float>(std::abs(x2 - x1)) / s);
  const float dy = std::trunc(static_cast<float>(std::abs(y2 - y1)) / s);
  const int distance = static_cast<int>(
      std::trunc(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy)));
  // Degrees with the factor 180 / 3.14, turned so that 0 points up and 90 right.
  const int a = static_cast<int>(std::trunc(std::atan2(y2 - y1, x2 - x1) * 57.324840764331206));
  const int angle = a + 90 >= 0 ? a + 90 : a + 450;
  char caption[96];
  std::snprintf(caption, sizeof caption, "distance = %d pixels , angle = %d\n", distance, angle);
  viewer->measuretext(caption);
  if (done) viewer->redraw();
}

void DialogMain::OnDropFile(const char* text) { LoadDroppedFile(text); }

void DialogMain::OnClipboardCopied(ClipboardCopy result, int width, int height) {
  if (result == ClipboardCopy::Copied) {
    TimedMessageBox(mainWindow,
                    L"Current view port copied to clipboard.\n"
                    L"(This message will disappear in 1 second)",
                    L"Clipboard copied", MessageIcon::Information, 1000);
    return;
  }
  wchar_t text[320];
  if (result == ClipboardCopy::NoImage) {
    std::swprintf(text, sizeof text / sizeof text[0],
                  L"Nothing copied to the clipboard:\nno image is shown.");
  } else {
    // The data limit in pixels of three bytes, rounded down to tenths of a million.
    const long bytes = Fl_ImageViewer::clipboardrequestbytes() - 54 -
                       ImageViewerMath::kClipboardRequestOverhead;
    const long tenths = bytes > 0 ? bytes / 3 / 100000 : 0;
    std::swprintf(text, sizeof text / sizeof text[0],
                  L"Nothing copied to the clipboard:\nthe picture of %d x %d pixels is too large."
                  L"\nThe clipboard takes at most %d pixels a side and about %ld.%ld million "
                  L"pixels.\nZoom out to copy a smaller picture.",
                  width, height, ImageViewerMath::kClipboardMaxSide, tenths / 10, tenths % 10);
  }
  ShowMessageBox(mainWindow, text, L"Clipboard copy failure", MessageIcon::Warning);
}

void DialogMain::OnKeyPressed(int key, int, int ctrl, int alt) {
  // L takes the layout the notice offers, Ctrl+L opens the layout dialog.
  if ((key & 0xFF) == 'l' && alt == 0) {
    if (ctrl != 0) {
      OpenLayoutDialog();
    } else {
      AcceptLayoutNotice();
    }
    return;
  }
  if ((key & 0xFF) == 'w' && ctrl == 0 && alt == 0) {
    StepWindow();
    return;
  }
  // Digit keys 0 to 9: the largest zoom, the smallest, then the usual steps.
  static constexpr double kPresets[10] = {5.0, 0.1, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 3.0};
  const int digit = (key & 0xFF) - '0';
  if (digit < 0 || digit > 9) return;
  if (static_cast<float>(zoomField->value()) == static_cast<float>(kPresets[digit])) return;
  zoomField->value(kPresets[digit]);
  ApplyZoom();
}

bool DialogMain::OnPageKey(int step) { return StepFrame(step); }

void DialogMain::OnMouseWheel(int, int dy) {
  if (!mainGroup->active() || overlayGroup->visible() || zoomBusy) return;
  const uint32_t now = TickCount();
  if (lastWheelMs == 0) {
    lastWheelMs = now - kWheelIntervalMs;
  } else if (now - lastWheelMs < kWheelIntervalMs) {
    return;
  }
  const double step = zoomField->step();
  const double v = zoomField->value();
  const double min = zoomField->minimum();
  const double max = zoomField->maximum();
  double next = v;
  if (dy > 0 && v > min + step && v - 2 * step > min + step) {
    next = v - 2 * step;
  } else if (dy < 0 && max - step > v && max - step > v + 2 * step) {
    next = v + 2 * step;
  }
  if (next != v) {
    zoomField->value(next);
    zoomField->do_callback();
  }
  lastWheelMs = now;
}
