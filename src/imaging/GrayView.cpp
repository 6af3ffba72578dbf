// How a loaded image is first shown: its initial level window and the 8-bit conversion the
// window applies before zooming.
#include "Imaging.h"

#include <new>

#include "Platform.h"

// Decides how a loaded store is first shown and makes its gray bytes. The settings come either
// from a plain invert flag or from the image's own view, and ConvertToGray uses them to pick one
// of three conversions of the store.
LevelWindow InitialLevelWindow(RAWProcessor& store) {
  LevelWindow window{};
  if (store.GetAutoLevelWindow(window)) {
    window.low = 0;
  } else {
    // The fallback window needs a stamp of its own, since one stamped 0 converts nothing.
    window.stamp = TickCount();
    window.low = store.minLevel;
    window.high = store.maxLevel;
  }
  return window;
}

GraySettings RawGraySettings(bool invert) {
  GraySettings settings;
  settings.invert = invert;
  return settings;
}

GraySettings ShownGraySettings(const ImageView& view, bool invertSetting) {
  GraySettings settings;
  settings.windowed = view.windowed;
  if (view.windowed) {
    settings.window = view.window;
    settings.grays = view.grays;
  }
  settings.invert = view.inverseFromSettings ? invertSetting : view.inverse;
  return settings;
}

bool ConvertToGray(RAWProcessor& store, const GraySettings& settings, std::vector<uint8_t>& out,
                   TaskProgress* progress) {
  ConversionProgress goOn;
  if (progress != nullptr) {
    goOn = [progress](uint32_t done, uint32_t count) {
      ReportProgress(progress, done, count);
      // Returning false asks the conversion to stop.
      return !IsCancelled(progress);
    };
  }
  try {
    if (!settings.windowed) return store.Get8bitDownscaled(out, kFullRangeScaled, settings.invert, goOn);
    // The gray table wins over the window only with all 65536 entries; otherwise the linear window
    // is used.
    return settings.grays != nullptr && settings.grays->size() == 65536
               ? store.GetLookedUp8bit(settings.grays->data(), out, settings.invert, goOn)
               : store.GetWindowed8bit(settings.window, out, settings.invert, goOn);
  } catch (const std::bad_alloc&) {
    return false;
  }
}
