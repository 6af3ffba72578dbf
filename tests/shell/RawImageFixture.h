// Generated RAW images for the display, loading and level-control tests, the 8-bit
// conversions written out from their documented arithmetic, and waiting for the zoom worker.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Text_Buffer.H>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Fl_ImageViewer.h"
#include "ShellFixture.h"

struct RawImage {
  int width;
  int height;
  std::vector<uint16_t> samples;  // row-major, at least width x height
};

// Bytes of the display buffer that differ from the expected conversion of every sample.
template <typename Convert>
size_t WrongBytes(const std::vector<uint8_t>& shown, const RAWProcessor& p, Convert convert) {
  if (shown.size() != p.GetPixelCount()) return shown.size() + p.GetPixelCount();
  size_t wrong = 0;
  for (size_t i = 0; i < shown.size(); ++i) wrong += shown[i] != convert(p.GetPixels()[i]);
  return wrong;
}

class RawImageFixture : public ShellFixture {
protected:
  // Levels lowLevel..highLevel spread over the image: a diagonal ramp plus seeded noise.
  static RawImage Ramp(int width, int height, int lowLevel, int highLevel, unsigned seed = 5) {
    RawImage image{width, height, std::vector<uint16_t>(size_t(width) * height)};
    std::mt19937 random(seed);
    const int span = highLevel - lowLevel;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int ramp = static_cast<int>(int64_t{x + y} * span / (width + height - 2));
        const int noise = static_cast<int>(random() % 9) - 4;
        int level = ramp + noise;
        level = level < 0 ? 0 : level > span ? span : level;
        image.samples[size_t(y) * width + x] = static_cast<uint16_t>(lowLevel + level);
      }
    image.samples.front() = static_cast<uint16_t>(lowLevel);
    image.samples.back() = static_cast<uint16_t>(highLevel);
    return image;
  }

  // The samples as file bytes in either byte order.
  static std::string RawBytes(const std::vector<uint16_t>& samples, bool bigEndian = false) {
    std::string bytes;
    bytes.reserve(samples.size() * 2);
    for (const uint16_t s : samples) {
      const char low = static_cast<char>(s & 0xff);
      const char high = static_cast<char>(s >> 8);
      bytes += bigEndian ? high : low;
      bytes += bigEndian ? low : high;
    }
    return bytes;
  }

  // The full-range conversion (mode 1): the 16-bit scale 65535 / max times the
  // single-precision 1/257, all in single precision.
  static uint8_t FullRangeGray(uint16_t s, uint16_t maxLevel, bool invert) {
    const float scale = (65535.0f / static_cast<float>(maxLevel)) * 0.0038910506f;
    const float v = static_cast<float>(s) * scale;
    const uint8_t b = v < 255.0f ? static_cast<uint8_t>(v) : 255;
    return invert ? static_cast<uint8_t>(255 - b) : b;
  }

  // The windowed conversion: low..high spread over 0..255, clamped outside.
  static uint8_t WindowedGray(uint16_t s, const LevelWindow& window, bool invert) {
    const float lo = window.low;
    const float hi = window.high;
    const float scale = 255.0f / (hi - lo);
    const float c = s > hi ? hi : s < lo ? lo : static_cast<float>(s);
    const float v = (c - lo) * scale;
    uint8_t b = v >= 255.0f ? 255 : v == v ? static_cast<uint8_t>(v) : 0;
    if (invert) b = v == v ? static_cast<uint8_t>(255 - b) : 255;
    return b;
  }

  // The viewer's gray picture, one byte per pixel; empty when there is none or it is not gray.
  std::vector<uint8_t> DisplayedGray() const {
    const Fl_RGB_Image* picture = controller->viewer->image();
    if (!controller->pictureCurrent || picture == nullptr || picture->d() != 1) return {};
    const auto* px = reinterpret_cast<const uint8_t*>(picture->data()[0]);
    return std::vector<uint8_t>(px, px + size_t(picture->w()) * picture->h());
  }

  // True once no load runs, no zoom is busy and the controls are back: the overlay is shown
  // before an export starts and hidden by it before it ends; the controls return on the UI
  // thread afterwards.
  bool ZoomDone() const {
    return !controller->loading && !controller->BusyShown() && !controller->zoomBusy &&
           controller->mainGroup->active();
  }
  bool WaitForZoom() {
    return PumpUntil([this] { return ZoomDone(); });
  }

  // Loads path through the RAW route with the given height text and waits for the zoom.
  void Load(const std::string& path, const char* heightText) {
    controller->rawHeightField->value(heightText);
    controller->LoadImageFile(path.c_str());
    ASSERT_TRUE(WaitForZoom());
  }

  // A file of the image, loaded with its own height.
  void LoadImage(const RawImage& image, const std::string& name = "image.raw") {
    const std::string path = WriteFile(name, RawBytes(image.samples));
    Load(path, std::to_string(image.height).c_str());
  }

  // Presses a page key on the viewer as the toolkit delivers it.
  int PageKey(int key, int state = 0) {
    Fl::e_keysym = key;
    Fl::e_state = state;
    Fl::e_number = FL_KEYDOWN;
    const int used = controller->viewer->handle(FL_KEYDOWN);
    EXPECT_TRUE(WaitForZoom());
    return used;
  }

  std::string LogText() const {
    char* text = controller->logBuffer->text();
    std::string copy = text;
    std::free(text);
    return copy;
  }

  // What the zoom field shows.
  std::string ZoomText() const {
    return static_cast<Fl_Input*>(controller->zoomField->child(0))->value();
  }

  // Sets the zoom field as a user would and runs its callback.
  void TypeZoom(double value) {
    controller->zoomField->value(value);
    controller->DispatchWidget(controller->zoomField);
  }

  // Back to zoom 1.00, re-rendered.
  void ResetZoom() {
    TypeZoom(1.0);
    ASSERT_TRUE(WaitForZoom());
  }
};
