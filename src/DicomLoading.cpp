// The DICOM loading route: the file's pixel data copied into the 16-bit store, the level
// window from the file's window centre and width, the display in threshold mode; and the
// choice between the two routes for a dropped file.
#include "DialogMain.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Light_Button.H>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DicomFacade.h"
#include "Fl_HistogramDrawer.h"
#include "Platform.h"
#include "PlatformUi.h"

namespace {

constexpr uint32_t kPresentationLutShape = 0x20500020;
constexpr uint32_t kWindowCenter = 0x00281050;
constexpr uint32_t kWindowWidth = 0x00281051;

// How the stored samples of a file become one 16-bit sample per pixel.
struct SampleLayout {
  int bytesPerSample;  // 1, 2, 4 or 8, from the bits stored
  int shift;           // low bits dropped from samples wider than 16 bits (and the window)
};

SampleLayout LayoutFor(int32_t bitsStored) {
  if (bitsStored <= 8) return {1, 0};
  if (bitsStored <= 16) return {2, 0};
  if (bitsStored <= 32) return {4, bitsStored - 16};
  return {8, 0};
}

// True when the pixel data holds rows x columns whole samples of a width the store can take,
// and their 16-bit form fits the store's 32-bit byte count. Compressed pixel data has no
// value of its own (length 0) and fails here, as does a truncated file.
bool PixelsUsable(const DicomImageInfo& info, const SampleLayout& layout) {
  if (info.pixelData == nullptr || info.rows <= 0 || info.columns <= 0) return false;
  if (layout.bytesPerSample > 4) return false;
  const uint64_t count = uint64_t(info.rows) * uint64_t(info.columns);
  return count * layout.bytesPerSample <= info.pixelDataLength && count * 2 <= UINT32_MAX;
}

// Loads the pixel data into the store (PixelsUsable must hold). The store reads 16-bit
// little-endian samples: 8-bit ones are widened, 32-bit ones keep their top 16 stored bits.
void LoadPixels(RAWProcessor* processor, const DicomImageInfo& info, const SampleLayout& layout) {
  const uint32_t count = uint32_t(info.rows) * uint32_t(info.columns);
  const uint32_t height = uint32_t(info.rows);
  if (layout.bytesPerSample == 1) {
    processor->LoadFromBytes(info.pixelData, count, height);
  } else if (layout.bytesPerSample == 2) {
    processor->LoadFromMemory(info.pixelData, count * 2, height);
  } else {
    std::vector<uint8_t> words(size_t(count) * 2);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* in = info.pixelData + 4 * i;
      const uint32_t sample = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 |
                              uint32_t(in[3]) << 24;
      const uint32_t top = sample >> layout.shift;
      words[2 * i] = static_cast<uint8_t>(top);
      words[2 * i + 1] = static_cast<uint8_t>(top >> 8);
    }
    processor->LoadFromMemory(words.data(), count * 2, height);
  }
}

// The level window that the file's window centre and width describe, brought to the
// store's levels by the same shift as the samples; maxLevel when the file gives none.
// Both ends are kept within the 16-bit levels instead of wrapping.
void WindowFromFile(int shift, uint16_t maxLevel, LevelWindow* window) {
  const DicomElement* centreElement = FindElement(kWindowCenter);
  const DicomElement* widthElement = FindElement(kWindowWidth);
  const int64_t centre =
      int64_t{centreElement != nullptr ? LeadingNumber(centreElement->inlineValue) : 0} >> shift;
  int64_t low = 0;
  int64_t high = maxLevel;
  if (widthElement != nullptr) {
    const uint32_t width = static_cast<uint32_t>(LeadingNumber(widthElement->inlineValue)) >> shift;
    const int64_t half = width / 2;
    if (width != 0 && centre == 0) {
      high = 2 * half;
    } else {
      low = std::max<int64_t>(centre - half, 0);
      high = centre + half;
    }
  }
  low = std::min<int64_t>(low, UINT16_MAX);
  high = std::min<int64_t>(high, UINT16_MAX);
  if (high <= low) high = maxLevel;
  window->low = static_cast<uint16_t>(low);
  window->high = static_cast<uint16_t>(high);
}

}  // namespace

void DialogMain::LoadDicomFile(const char* path) {
  if (path == nullptr || loading) return;
  // The system encoding is UTF-8, so the conversion keeps the bytes: the prepared path is
  // the name the user gave (a dropped URI decoded) and serves as the title too.
  const std::string prepared = PreparePath(path, true, nullptr);
  const wchar_t* wide = ToWide(prepared.c_str());
  if (wide == nullptr || wide[0] == L'\0') {
    loading = false;
    return;
  }
  if (processor == nullptr) processor = new RAWProcessor();
  mainWindow->cursor(FL_CURSOR_WAIT);
  if (!OpenDCM(wide)) {
    mainWindow->cursor(FL_CURSOR_DEFAULT);
    loading = false;
    return;
  }

  DicomImageInfo info{};
  SampleLayout layout{};
  if (GetElementCount() <= 0 || !ReadImageInfo(&info)) {
    ClearLog();
  } else if (layout = LayoutFor(info.bitsStored); !PixelsUsable(info, layout)) {
    // Nothing has been touched yet: the previous image, its log and the title stay.
    std::wstring text = L"Unsupported or incomplete DICOM pixel data:\n";
    text += ToWide(prepared.c_str());
    text += L"\n";
    ShowMessageBox(mainWindow, text.c_str(), L"Load Failure:", MessageIcon::Warning);
  } else {
    ClearLog();
    Stopwatch watch;
    watch.Start();
    processor->Unload();
    viewer->unloadimage();
    LoadPixels(processor, info, layout);
    watch.Stop();

    const DicomElement* shape = FindElement(kPresentationLutShape);
    invert = shape != nullptr && std::strstr(shape->inlineValue, "INVERSE") != nullptr;

    char line[128];
    std::snprintf(line, sizeof line, "Load DCM time took %ld ms.\n\n", watch.ElapsedMs());
    AppendLog(line);
    rawHeightField->value(std::to_string(info.rows).c_str());

    ApplyInitialLevelWindow();
    WindowFromFile(layout.shift, processor->maxLevel, &levelWindow);
    histogram->threshold(levelWindow.low, levelWindow.high);

    UpdateImageInfo();
    UpdateHistogram();
    thresholdButton->value(1);
    RenderThreshold();
    currentPath = prepared;
    mainWindow->copy_label(currentPath.c_str());
  }

  CloseDCM();
  mainWindow->cursor(FL_CURSOR_DEFAULT);
  // Before the first image the window keeps its program title.
  if (!currentPath.empty()) mainWindow->copy_label(currentPath.c_str());
  loading = false;
}

void DialogMain::LoadDroppedFile(const char* text) {
  if (text == nullptr) return;
  // Only the first name counts; the lines of a dropped list may end in CR LF.
  const std::string name(text, std::strcspn(text, "\r\n"));
  const size_t dot = name.rfind('.');
  bool dicom = false;
  if (dot != std::string::npos && dot != 0) {
    std::string extension = name.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    dicom = extension == ".DCM";
  }
  if (dicom) {
    LoadDicomFile(name.c_str());
  } else {
    LoadImageFile(name.c_str());
  }
}
