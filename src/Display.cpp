// The display pipeline: the 8-bit conversion and its hand-over to the viewer on the UI
// thread (first stage), and the zoom re-render on a worker thread (second stage), plus the
// information log and the histogram refresh.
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
#include <tmmintrin.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Fl_HistogramDrawer.h"
#include "Fl_TransBox.h"
#include "Imaging.h"
#include "Platform.h"
#include "PlatformUi.h"

namespace {

// Writes each gray byte three times. The byte-wise loop is the slowest part of the first
// stage on big images (it cannot use vector stores), so 16 grays become 48 bytes through
// three byte shuffles of one register; the shuffles pick gray k for bytes 3k, 3k+1, 3k+2.
void TripleGray(const uint8_t* gray, size_t count, unsigned char* rgb) {
  const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i third = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15,
                                      15, 15);
  // One block of 16 grays per step; threads take disjoint runs of blocks, so the result
  // does not depend on their number.
  const ptrdiff_t blocks = static_cast<ptrdiff_t>(count / 16);
#pragma omp parallel for schedule(static)
  for (ptrdiff_t b = 0; b < blocks; ++b) {
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + b * 16));
    unsigned char* out = rgb + b * 48;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(g, first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(g, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_shuffle_epi8(g, third));
  }
  for (size_t i = static_cast<size_t>(blocks) * 16; i < count; ++i) {
    rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = gray[i];
  }
}

// The viewer takes its own copy of every picture it is given. For a big picture one memcpy
// into a fresh array, faulting in every page on one thread, cost more than the conversion
// and the tripling together, so this picture copies itself at full size with the whole team,
// each thread touching its own pages first. The copy is a plain image owning its array, as
// the toolkit's own copy would be. Built only around packed rows.
class TeamCopiedImage : public Fl_RGB_Image {
public:
  using Fl_RGB_Image::Fl_RGB_Image;
  using Fl_RGB_Image::copy;

  Fl_Image* copy(int W, int H) override {
    if (W != w() || H != h() || array == nullptr) return Fl_RGB_Image::copy(W, H);
    const ptrdiff_t size = static_cast<ptrdiff_t>(w()) * h() * d();
    uchar* pixels = new uchar[size];
    constexpr ptrdiff_t kRun = 1 << 16;
    const ptrdiff_t runs = (size + kRun - 1) / kRun;
#pragma omp parallel for schedule(static)
    for (ptrdiff_t r = 0; r < runs; ++r) {
      const ptrdiff_t start = r * kRun;
      std::memcpy(pixels + start, array + start, std::min(kRun, size - start));
    }
    Fl_RGB_Image* image = new Fl_RGB_Image(pixels, w(), h(), d());
    image->alloc_array = 1;
    return image;
  }
};

}  // namespace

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
  const bool values = dicomFile != nullptr && !dicomFile->LevelIsValue();
  std::string text = info;
  if (values) {
    text += "Image values, min = " + dicomFile->ValueText(processor->minLevel) + " | med = " +
            dicomFile->ValueText(processor->medLevel) + " | max = " +
            dicomFile->ValueText(processor->maxLevel) + "\n";
  }
  AppendLog(text.c_str());
  if (levelWindow.stamp != 0) {
    char threshold[96];
    std::snprintf(threshold, sizeof threshold, "\nThreshold min = %d, max = %d, wide = %d\n",
                  levelWindow.low, levelWindow.high, levelWindow.high - levelWindow.low);
    text += threshold;
    if (values) {
      text += "Threshold values, min = " + dicomFile->ValueText(levelWindow.low) +
              ", max = " + dicomFile->ValueText(levelWindow.high) + "\n";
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

bool DialogMain::FirstStage(bool windowed) {
  displayOutOfMemory = false;
  viewer->clear_damage();
  delete[] rgbBuffer;
  rgbBuffer = nullptr;
  try {
    // Room first, so that a conversion that gives nothing means there was nothing to convert.
    // On success the output keeps its storage, so a same-size image is not refilled twice.
    grayBytes.reserve(processor->GetPixelCount());
    GraySettings settings;
    settings.windowed = windowed;
    settings.window = levelWindow;
    settings.invert = invert;
    // A conversion that fails leaves its output as it was: the old bytes must not be shown.
    if (!ConvertToGray(*processor, settings, grayBytes)) grayBytes.clear();
    if (grayBytes.empty()) return false;
    const size_t count = grayBytes.size();
    rgbBuffer = new unsigned char[count * 3];
    TripleGray(grayBytes.data(), count, rgbBuffer);
    const size_t w = processor->width;
    const size_t h = processor->height;
    // The toolkit sizes image copies with int arithmetic: a bigger picture cannot be shown.
    if (w > 0 && h > 0 && w * h * 3 <= static_cast<size_t>(INT_MAX)) {
      TeamCopiedImage wrapper(rgbBuffer, static_cast<int>(w), static_cast<int>(h), 3);
      viewer->image(&wrapper);
    }
    return true;
  } catch (const std::bad_alloc&) {
    // The viewer keeps whatever it showed; the buffers of this picture go.
    std::vector<uint8_t>().swap(grayBytes);
    delete[] rgbBuffer;
    rgbBuffer = nullptr;
    displayOutOfMemory = true;
    return false;
  }
}

bool DialogMain::ShowNewImage(RAWProcessor* incoming, std::shared_ptr<const DicomFile> file,
                              uint32_t frame, const std::function<void()>& show) {
  RAWProcessor* previous = processor;
  std::shared_ptr<const DicomFile> previousFile = std::move(dicomFile);
  const uint32_t previousFrame = frameIndex;
  const LevelWindow previousWindow = levelWindow;
  const bool previousInvert = invert;
  const bool previousThreshold = thresholdButton->value() != 0;
  const std::string previousHeight = rawHeightField->value();
  processor = incoming;
  dicomFile = std::move(file);
  frameIndex = frame;
  displayOutOfMemory = false;
  show();
  if (!displayOutOfMemory) {
    delete previous;
    return true;
  }
  delete processor;
  processor = previous;
  dicomFile = std::move(previousFile);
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

void DialogMain::RenderImage(bool windowed) {
  if (processor == nullptr) return;
  Stopwatch watch;
  watch.Start();
  if (!FirstStage(windowed)) return;
  watch.Stop();
  char line[128];
  std::snprintf(line, sizeof line, "## Image process time took %ld ms.\n", watch.ElapsedMs());
  AppendLog(line);
  ApplyZoom();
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
  if (rgbBuffer == nullptr) return;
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
  mainGroup->deactivate();
  overlayGroup->show();
  RequestRedraw();
  if (pthread_create(&zoomThread, nullptr, ZoomWorker, this) != 0) {
    overlayGroup->hide();
    mainGroup->activate();
    RequestRedraw();
    ShowMessageBox(mainWindow, L"Background work failure (pthread) !", L"Error",
                   MessageIcon::Error);
    return;
  }
  // Nobody waits for the worker; detached, it gives its stack back when it ends.
  pthread_detach(zoomThread);
}

void DialogMain::ShowDisplaySize() {
  widthField->value(std::to_string(viewer->imgw()).c_str());
  heightField->value(std::to_string(viewer->imgh()).c_str());
}

void* DialogMain::ZoomWorker(void* controller) {
  DialogMain* self = static_cast<DialogMain*>(controller);
  self->zoomBusy = true;
  Fl::lock();
  // The window may have been closed while the worker waited for the lock.
  if (self->mainWindow == nullptr) {
    Fl::unlock();
    self->zoomBusy = false;
    return nullptr;
  }
  const int method = self->resizeChoice->value();
  if (method != self->viewer->resizemethod()) self->viewer->resizemethod(method, false);
  const float z = static_cast<float>(self->zoomField->value());
  if (z > 0) {
    self->viewer->scale(z);
    self->ShowDisplaySize();
  }
  const bool reactivate = self->overlayGroup->visible();
  if (reactivate) {
    self->overlayGroup->hide();
    self->overlayGroup->redraw();
  }
  self->RequestRedraw();
  Fl::unlock();
  // Clicks and keys that arrived while the worker held the lock are still queued. The UI
  // thread handles them before its wake-up callbacks, so the controls come back only after
  // those events have met an inactive window and been dropped.
  if (reactivate) {
    // A full wake-up queue empties as the UI thread runs; the controls must come back.
    while (Fl::awake(ReactivateMainGroup, self) != 0) SleepMilliseconds(5);
  } else {
    Fl::awake();
  }
  self->zoomBusy = false;
  return nullptr;
}

void DialogMain::ReactivateMainGroup(void* controller) {
  DialogMain* self = static_cast<DialogMain*>(controller);
  if (self->mainWindow == nullptr) return;
  self->mainGroup->activate();
  self->mainGroup->redraw();
}
