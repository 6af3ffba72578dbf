// The viewer's 8-bit grayscale PNG export: the display image computed strip by strip from the
// source, with the arithmetic of its tiles, and handed to the imaging layer's writer; the
// whole zoomed picture is never held.
#include "Fl_ImageViewer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "Imaging.h"
#include "Platform.h"

namespace {

// The display image's gray rows (the first byte of each pixel).
GrayStripSource DisplayStrips(const std::shared_ptr<const TileView>& view) {
  const std::unique_ptr<GenericFilter> filter(CreateResizeFilter(static_cast<int>(view->kernel)));
  if (!filter) return nullptr;
  auto resampler = std::make_shared<const RegionResampler>(
      *filter, view->channels, view->srcW, view->srcH, view->dstW, view->dstH,
      RegionResampler::Region{0, view->dstW, 0, view->dstH});
  if (!resampler->valid()) return nullptr;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>();
  return [view, resampler, pixels](std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
    const std::uint32_t w = view->dstW, channels = view->channels;
    if (channels == 1)
      return resampler->render(view->sourceImage(), first, first + count,
                               ByteImage{out, w, count, 1, w});
    pixels->resize(std::size_t(w) * count * channels);
    if (!resampler->render(view->sourceImage(), first, first + count,
                           ByteImage{pixels->data(), w, count, channels, std::size_t(w) * channels}))
      return false;
    for (std::size_t i = 0; i < std::size_t(w) * count; ++i) out[i] = (*pixels)[i * channels];
    return true;
  };
}

}  // namespace

bool Fl_ImageViewer::savetopng(const wchar_t* path, TaskProgress* progress) {
  std::shared_ptr<const TileView> shown;
  {
    std::lock_guard<std::mutex> lock(viewMutex);
    shown = view;
  }
  if (!shown || !path) return false;
  const char* narrow = ToNarrow(path);
  if (!narrow || !*narrow) return false;
  GrayStripSource strips;
  try {
    strips = DisplayStrips(shown);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return strips && WriteGrayPng(narrow, shown->dstW, shown->dstH, strips, nullptr, progress);
}
