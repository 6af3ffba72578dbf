// What the threshold button, the RAW height field, the histogram clicks, the size fields and
// the fit buttons do to the picture on display.
#include "DialogMain.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>

#include <cmath>
#include <cstdlib>
#include <string>

#include "Fl_HistogramDrawer.h"
#include "Platform.h"

void DialogMain::ToggleThreshold() {
  if (processor == nullptr || viewer->image() == nullptr) {
    if (!thresholdButton->active()) thresholdButton->activate();
    return;
  }
  if (thresholdButton->value() && levelWindow.stamp != 0) {
    RenderThreshold();
    return;
  }
  if (!mainGroup->active()) return;
  mainWindow->cursor(FL_CURSOR_WAIT);
  ShowBusy(kCalculatingText);
  SleepMilliseconds(10);
  RenderImage(false);
  HideBusy();
  thresholdButton->activate();
  SleepMilliseconds(10);
  mainWindow->cursor(FL_CURSOR_DEFAULT);
}

void DialogMain::ApplyHeight() {
  if (processor == nullptr) return;
  const char* text = rawHeightField->value();
  if (text == nullptr || text[0] == '\0') return;
  const int height = std::atoi(text);
  if (height <= 0) return;
  mainWindow->cursor(FL_CURSOR_WAIT);
  mainGroup->deactivate();
  processor->ChangeHeight(static_cast<uint32_t>(height));
  UpdateImageInfo();
  RenderImage(thresholdButton->value() != 0);
  mainWindow->cursor(FL_CURSOR_DEFAULT);
  mainGroup->activate();
  mainGroup->redraw();
  RequestRedraw();
}

void DialogMain::PickLevel() {
  if (processor == nullptr) return;
  const int button = histogram->clickbutton();
  const float x = static_cast<float>(histogram->clickx());
  float picked = std::trunc(static_cast<float>(processor->maxLevel) /
                            static_cast<float>(histogram->w()) * x);
  // A release dragged past the strip's ends picks the end level, not a wrapped one.
  if (!(picked >= 0.0f)) picked = 0.0f;
  if (picked > processor->maxLevel) picked = processor->maxLevel;
  const int level = static_cast<int>(picked);
  if (button == 1) {
    if (level < levelWindow.high) levelWindow.low = static_cast<uint16_t>(level);
  } else if (button == 3) {
    if (levelWindow.low < level) levelWindow.high = static_cast<uint16_t>(level);
  }
  histogram->threshold(levelWindow.low, levelWindow.high);
  histogram->redraw();
  RenderThreshold();
}

void DialogMain::ZoomFromSize(Fl_Int_Input* field) {
  if (processor == nullptr) return;
  const uint32_t dimension = field == widthField ? processor->width : processor->height;
  const char* text = field->value();
  if (text == nullptr || text[0] == '\0') {
    field->value(std::to_string(static_cast<long long>(dimension * zoomField->value())).c_str());
    return;
  }
  // A number past the int range counts as the largest int, not as whatever it wraps to.
  const double z = LeadingNumber(text) / static_cast<double>(dimension);
  const double min = zoomField->minimum();
  const double max = zoomField->maximum();
  if (min < z && z < max) {
    zoomField->value(z);
    zoomField->do_callback();
  } else if (z <= min) {
    zoomField->value(min + 0.1);
  } else if (z >= max) {
    zoomField->value(max - 0.1);
  }
}

void DialogMain::FitView(int mode) {
  if (viewer->image() == nullptr) return;
  if (mode == 0) {
    // A very narrow or very wide image fits only at a zoom outside the field's range (where a
    // narrow one's display image could not even be built): it gets the nearest end instead,
    // as a typed zoom would.
    const double fit = static_cast<float>(viewer->w()) / static_cast<float>(viewer->image()->w());
    const double lowest = zoomField->minimum() + 0.1, highest = zoomField->maximum() - 0.1;
    if (fit < lowest || fit > highest) {
      zoomField->value(fit < lowest ? lowest : highest);
    } else {
      viewer->fitwidth();
      zoomField->value(viewer->scale());
    }
    const float z = static_cast<float>(zoomField->value());
    if (z > 0) {
      viewer->scale(z);
      ShowDisplaySize();
    }
  } else {
    zoomField->value(1.0);
    ApplyZoom();
  }
}
