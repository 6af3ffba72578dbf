// The display pipeline: information texts, the histogram refresh, the zoom acceptance and
// the zoom worker's life (overlay, controls, kernel, size fields), and a worker that cannot
// start.
#include <FL/Fl_Choice.H>
#include <FL/Fl_Light_Button.H>
#include <omp.h>
#include <pthread.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Fl_HistogramDrawer.h"
#include "Fl_ImageViewer.h"
#include "Imaging.h"
#include "RawImageFixture.h"

namespace {

using DisplayTest = RawImageFixture;

// A missing processor and a processor without pixels give different error texts, so both states
// are set up by hand before a real image is loaded. The 30 x 20 ramp then gives 600 pixels from
// 100 to 900, with the middle at 500.
TEST_F(DisplayTest, InformationTexts) {
  DialogMain& c = Start();
  c.ClearLog();
  c.UpdateImageInfo();
  EXPECT_EQ(LogText(), "*ERROR*\nImage processor not loaded.\n");

  c.processor = new RAWProcessor();
  c.ClearLog();
  c.UpdateImageInfo();
  EXPECT_EQ(LogText(), "*ERROR*\nImage not loaded. size = 0\n");

  LoadImage(Ramp(30, 20, 100, 900));
  const std::string info =
      "Image information update:\nPixels count = 600 ( 30 x 20 )\n"
      "Image levels, min = 100 | med = 500 | max = 900\n";
  c.levelWindow = LevelWindow{};
  c.ClearLog();
  c.UpdateImageInfo();
  EXPECT_EQ(LogText(), info);
  // The first member is the stamp: a default window adds no threshold text, while a stamped one
  // does. The width is high minus low, 650 - 200 = 450, and the image block is expected twice in
  // the log.
  c.levelWindow = LevelWindow{7, 200, 650};
  c.ClearLog();
  c.UpdateImageInfo();
  EXPECT_EQ(LogText(), info + info + "\nThreshold min = 200, max = 650, wide = 450\n\n");
}

TEST_F(DisplayTest, HistogramFollowsTheProcessorAndTheWindow) {
  DialogMain& c = Start();
  c.UpdateHistogram();  // no processor: nothing to show
  EXPECT_TRUE(c.histogram->data().empty());
  LoadImage(Ramp(30, 20, 100, 900));
  EXPECT_EQ(c.histogram->data().size(), 900u);  // levels 0 .. topLevel - 1
  EXPECT_EQ(c.histogram->maxlevel(), 900);
  EXPECT_TRUE(c.histogram->thresholdvisible());
  EXPECT_EQ(c.histogram->thresholdlow(), c.levelWindow.low);
  EXPECT_EQ(c.histogram->thresholdhigh(), c.levelWindow.high);
  // Loading left a window in force. Resetting it to the default must hide the threshold in the
  // histogram at the next update, even though the image is unchanged.
  c.levelWindow = LevelWindow{};
  c.UpdateHistogram();
  EXPECT_FALSE(c.histogram->thresholdvisible());
}

// One typed zoom and its outcome. When rerender is false the value was refused: the field falls
// back to 0.10 or 5.00, not to the nearest accepted value, so 5.06 shows 5.00 although 5.05 is
// accepted.
struct ZoomCase {
  double typed;
  const char* shown;  // the zoom field's text afterwards
  bool rerender;
};

TEST_F(DisplayTest, ZoomIsAcceptedBetween006And506) {
  const ZoomCase cases[] = {
      {0.05, "0.10", false}, {0.06, "0.06", true}, {0.5, "0.50", true},
      {2.35, "2.35", true},  {5.05, "5.05", true}, {5.06, "5.00", false},
      {7.0, "5.00", false},  {-1.0, "0.10", false},
  };
  DialogMain& c = Start();
  LoadImage(Ramp(200, 100, 0, 4095));
  for (const ZoomCase& t : cases) {
    SCOPED_TRACE(t.typed);
    ResetZoom();
    // A marker no zoom would write. It must survive a refused value and be replaced by the new
    // width after an accepted one.
    c.widthField->value("x");
    TypeZoom(t.typed);
    // Read before any waiting, because the zoom is finished once WaitForZoom returns.
    EXPECT_EQ(c.zoomBusy, t.rerender);
    EXPECT_TRUE(c.mainGroup->active()) << "a zoom leaves the window usable";
    EXPECT_FALSE(c.BusyShown());
    EXPECT_EQ(ZoomText(), t.shown);
    ASSERT_TRUE(WaitForZoom());
    EXPECT_TRUE(c.mainGroup->active());
    // A refused value leaves the picture at the reset zoom of 1.0. The product is taken in float
    // and cut to an integer, so 0.5 gives 100 x 50.
    const float z = static_cast<float>(t.rerender ? t.typed : 1.0);
    EXPECT_EQ(c.viewer->imgw(), static_cast<int>(200.0f * z));
    EXPECT_EQ(c.viewer->imgh(), static_cast<int>(100.0f * z));
    EXPECT_STREQ(c.widthField->value(), t.rerender ? std::to_string(c.viewer->imgw()).c_str()
                                                   : "x");
  }
}

TEST_F(DisplayTest, WorkerTakesTheKernelFromTheChoice) {
  DialogMain& c = Start();
  LoadImage(Ramp(64, 48, 0, 4095));
  // Each choice differs from the one before it, so a kernel left over from the previous round
  // would be noticed.
  for (int method : {2, 3, 1, 0}) {
    c.resizeChoice->value(method);
    c.DispatchWidget(c.resizeChoice);
    ASSERT_TRUE(WaitForZoom());
    EXPECT_EQ(c.viewer->resizemethod(), method);
  }
}

TEST_F(DisplayTest, RenderImageLogsItsTimeAndAnEmptyConversionKeepsThePicture) {
  DialogMain& c = Start();
  LoadImage(Ramp(64, 48, 0, 4095));
  c.ClearLog();
  c.RenderImage(false);
  ASSERT_TRUE(WaitForZoom());
  // Starts at -1 so that a time which was never parsed cannot pass as a measured one.
  int ms = -1;
  EXPECT_EQ(std::sscanf(LogText().c_str(), "## Image process time took %d ms.\n", &ms), 1);
  EXPECT_GE(ms, 0);

  // A windowed conversion without a window yields nothing: no buffer, no zoom, same picture.
  c.levelWindow = LevelWindow{};
  c.ClearLog();
  c.RenderImage(true);
  ASSERT_TRUE(WaitForLoad());
  // The flag and the viewer's picture are separate: the flag drops because the conversion gave
  // nothing, yet the old picture stays at its 64 pixel width.
  EXPECT_FALSE(c.pictureCurrent);
  EXPECT_FALSE(c.BusyShown());
  EXPECT_NE(c.viewer->image(), nullptr);
  EXPECT_EQ(c.viewer->imgw(), 64);
  EXPECT_EQ(LogText(), "");
  TypeZoom(0.5);
  EXPECT_FALSE(c.BusyShown());
}

TEST_F(DisplayTest, RenderThresholdNeedsTheButtonAndAWindow) {
  DialogMain& c = Start();
  LoadImage(Ramp(64, 48, 0, 4095));
  c.levelWindow = LevelWindow{9, 1000, 3000};
  c.thresholdButton->value(0);
  c.RenderThreshold();
  EXPECT_EQ(DisplayedGray()[0], FullRangeGray(c.processor->GetPixels()[0], 4095, true));

  c.thresholdButton->value(1);
  // The button's value decides whether the window is applied, not whether the button is active.
  // Rendering must also make it active again.
  c.thresholdButton->deactivate();
  c.RenderThreshold();
  ASSERT_TRUE(WaitForZoom());
  EXPECT_TRUE(c.thresholdButton->active());
  // Compares the display with the gray expected for each sample. The window 1000..3000 lies inside
  // the ramp's 0..4095, so samples below, within and above it are covered; the last argument is
  // the inversion.
  EXPECT_EQ(WrongBytes(DisplayedGray(), *c.processor,
                       [&](uint16_t s) { return WindowedGray(s, c.levelWindow, true); }),
            0u);
}

// A new level window is converted on the load worker: the picture on display stays, and is
// drawn, until the new one is there.
TEST_F(DisplayTest, ANewPictureIsMadeWhileTheWindowRepaints) {
  DialogMain& c = Start();
  LoadImage(Ramp(64, 48, 0, 4095));
  WaitForWindow();
  const std::vector<uint8_t> before = DisplayedGray();
  // Holding the load worker keeps the conversion from finishing, so the checks up to the release
  // see the state in between.
  WorkerHold hold(c.LoadWorker());
  ASSERT_TRUE(hold.Held());
  c.levelWindow = LevelWindow{9, 1000, 3000};
  c.thresholdButton->value(1);
  c.RenderThreshold();
  EXPECT_TRUE(c.loading);
  // Marks the whole window for redrawing. The damage returns to 0 only once the toolkit has drawn
  // it, which shows that the event loop runs while the conversion is pending.
  c.mainWindow->damage(FL_DAMAGE_ALL);
  ASSERT_TRUE(PumpUntil([&] { return c.mainWindow->damage() == 0; }));
  EXPECT_EQ(DisplayedGray(), before);
  // Must come before the wait, which would otherwise be waiting for a worker that is still held.
  hold.Release();
  ASSERT_TRUE(WaitForZoom());
  EXPECT_EQ(WrongBytes(DisplayedGray(), *c.processor,
                       [&](uint16_t s) { return WindowedGray(s, c.levelWindow, true); }),
            0u);
}

TEST_F(DisplayTest, TheViewersGrayPictureDoesNotDependOnTheThreadCount) {
  DialogMain& c = Start();
  // Neither a whole number of 16-pixel blocks nor of 64 KiB runs.
  LoadImage(Ramp(257, 131, 0, 60000));
  // Kept so that the count can be put back after the loop and later tests run with the usual
  // number of threads.
  const int threads = omp_get_max_threads();
  std::vector<std::vector<uint8_t>> pictures;
  for (int n : {1, 3, 7}) {
    SCOPED_TRACE(n);
    omp_set_num_threads(n);
    // OpenMP's thread count is set for the calling thread, so the stage is called directly here
    // and its picture is read back without waiting.
    c.FirstStage(false);
    const Fl_RGB_Image* picture = c.viewer->image();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->w(), 257);
    EXPECT_EQ(picture->h(), 131);
    EXPECT_EQ(picture->d(), 1) << "gray stays one byte per pixel";
    pictures.push_back(DisplayedGray());
    EXPECT_EQ(pictures.back().size(), 257u * 131u);
  }
  omp_set_num_threads(threads);
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_EQ(pictures[0], pictures[2]);
  // Equal pictures could still be equally wrong, so one pixel is checked by value: the last of the
  // first row, left over after sixteen blocks of 16.
  EXPECT_EQ(pictures[0][256], FullRangeGray(c.processor->GetPixels()[256], 60000, true));
}

TEST_F(DisplayTest, WindowClosedWhileTilesAreComputed) {
  DialogMain& c = Start();
  LoadImage(Ramp(1024, 768, 0, 4095));
  // Kernel 3 at five times the size asks for 5120 x 3840 pixels, enough work that the zoom should
  // still be running when the windows close. The assertion on zoomBusy confirms that it has begun.
  c.resizeChoice->value(3);
  TypeZoom(5.0);
  ASSERT_TRUE(c.zoomBusy);
  // The viewer goes while its workers compute: they are stopped and joined first, and the
  // wake-up calls still on their way find no viewer.
  c.CloseWindows();
  EXPECT_EQ(c.viewer, nullptr);
  Settle();
}

// Makes every thread creation with default attributes fail for the scope's life: the
// default stack becomes larger than any address space.
class UnstartableThreads {
public:
  // Saves the process-wide defaults before changing them. The setter copies the attributes, so the
  // local object can be destroyed at once. Threads already running are unaffected; only later
  // creations ask for the 2^60 byte stack.
  UnstartableThreads() {
    pthread_getattr_default_np(&saved);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, size_t(1) << 60);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  // Restores the defaults first, since the saved attributes must still be valid while they are
  // copied back.
  ~UnstartableThreads() {
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&saved);
  }

private:
  pthread_attr_t saved;
};

TEST_F(DisplayTest, WorkersThatCannotStartAreReportedAndTheWindowStaysUsable) {
  DialogMain& c = Start();
  const RawImage image = Ramp(64, 48, 0, 4095);
  const std::string bytes = RawBytes(image.samples);
  // The processor is filled directly instead of through LoadImage, whose zoom would start the
  // viewer's workers before their creation can be made to fail.
  c.processor = new RAWProcessor();
  ASSERT_TRUE(c.processor->LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          static_cast<uint32_t>(bytes.size()), 48));
  c.levelWindow = InitialLevelWindow(*c.processor);
  std::vector<uint8_t> warm;
  c.processor->Get8bitDownscaled(warm, 1, true);  // the conversion's own threads start here
  {
    // The viewer starts its workers with its first zoom.
    UnstartableThreads failing;
    c.RenderImage(false);
  }
  const std::vector<RecordedBox> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Background work failure (pthread) !");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].icon, MessageIcon::Error);
  EXPECT_FALSE(c.BusyShown());
  EXPECT_TRUE(c.mainGroup->active());
  EXPECT_NE(c.viewer->image(), nullptr);
  // The gray picture reached the viewer, but no scaled one was made from it, hence a width of 0.
  EXPECT_EQ(c.viewer->imgw(), 0) << "nothing could be computed";
  // Thread creation works again outside the scope, so the next zoom must recover by itself: 64 x
  // 0.5 = 32 pixels.
  TypeZoom(0.5);
  ASSERT_TRUE(WaitForZoom());
  EXPECT_EQ(c.viewer->imgw(), 32);
}

}  // namespace
