// The DICOM import: the file checked and parsed, its geometry and sample layout, the pixel
// data handed over to the store as one 16-bit sample per pixel, and the window the file asks
// for; and the name rule that sends a file to this route.
#include "Imaging.h"
#include "ImagingInternal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <new>

#include "DicomFacade.h"
#include "Platform.h"

namespace {

constexpr uint32_t kPresentationLutShape = 0x20500020;
constexpr uint32_t kWindowCenter = 0x00281050;
constexpr uint32_t kWindowWidth = 0x00281051;

// The facade holds one open file for the whole process.
std::mutex facadeMutex;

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

// The pixel data as 16-bit samples (PixelsUsable must hold): 8-bit ones are widened, 32-bit
// ones keep their top 16 stored bits. Throws std::bad_alloc.
SampleBuffer DecodePixels(const DicomImageInfo& info, const SampleLayout& layout) {
  const uint32_t count = uint32_t(info.rows) * uint32_t(info.columns);
  SampleBuffer samples(count);  // every sample is written below
  const uint8_t* in = info.pixelData;
  if (layout.bytesPerSample == 1) {
    for (uint32_t i = 0; i < count; ++i) samples[i] = in[i];
  } else if (layout.bytesPerSample == 2) {
    DecodeSamples(samples.data(), in, count, false);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = in + size_t(4) * i;
      const uint32_t sample = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24;
      samples[i] = static_cast<uint16_t>(sample >> layout.shift);
    }
  }
  return samples;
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

// The part of the import that runs while the facade holds the file.
LoadResult ImportOpenFile(RAWProcessor& store, DicomView* view) {
  DicomImageInfo info{};
  if (GetElementCount() <= 0 || !ReadImageInfo(&info)) return {LoadReason::NoImageInformation};
  LoadResult result;
  result.width = info.columns > 0 ? uint32_t(info.columns) : 0;
  result.height = info.rows > 0 ? uint32_t(info.rows) : 0;
  const SampleLayout layout = LayoutFor(info.bitsStored);
  if (!PixelsUsable(info, layout)) {
    result.reason = LoadReason::UnsupportedPixelData;
    return result;
  }
  try {
    if (!store.AdoptSamples(DecodePixels(info, layout), result.height)) {
      result.reason = LoadReason::OutOfMemory;
      return result;
    }
  } catch (const std::bad_alloc&) {
    result.reason = LoadReason::OutOfMemory;
    return result;
  }
  if (view != nullptr) {
    view->window = InitialLevelWindow(store);
    WindowFromFile(layout.shift, store.maxLevel, &view->window);
    const DicomElement* shape = FindElement(kPresentationLutShape);
    view->inverse = shape != nullptr && std::strstr(shape->inlineValue, "INVERSE") != nullptr;
  }
  return result;
}

}  // namespace

LoadResult ImportDicom(const std::string& path, RAWProcessor& store, DicomView* view) {
  // The reader opens the file by its name; it must be a regular file before it does.
  uint64_t size = 0;
  LoadResult result = CheckImageFile(path, &size);
  if (!result.ok()) return result;
  if (size == 0) return {LoadReason::Empty};
  if (size > UINT32_MAX) return {LoadReason::TooLarge};  // the reader counts in 32 bits
  std::lock_guard<std::mutex> lock(facadeMutex);
  const std::wstring wide = ToWide(path.c_str());
  if (!OpenDCM(wide.c_str())) return {LoadReason::NotDicom};
  result = ImportOpenFile(store, view);
  CloseDCM();
  return result;
}

bool IsDicomName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension == ".DCM";
}
