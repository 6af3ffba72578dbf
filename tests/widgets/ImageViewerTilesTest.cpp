// The viewer's tiles on screen: what draw() paints equals the whole resample across tile
// borders, the last zoom wins, the view is painted while tiles are computed, large display
// images work, and a viewer goes cleanly while its workers compute.
#include "ImageViewerFixture.h"
#include "ResizeEngine.h"
#include "WidgetCapture.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace viewer_fixture;

class ImageViewerTilesTest : public ViewerTest {
protected:
  // Hands the viewer a gray source the way the shell does (taken over, not copied).
  void loadGray(int w, int h, const std::function<std::uint8_t(int, int)>& level) {
    srcW = w;
    srcH = h;
    gray.resize(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) gray[std::size_t(y) * w + x] = level(x, y);
    std::vector<std::uint8_t> handed = gray;
    viewer->image(std::move(handed), w, h);
  }

  // The display pixels of rows y0 .. y1 - 1 and columns x0 .. x1 - 1 as the rescaler makes
  // them for the viewer's display size and kernel.
  std::vector<std::uint8_t> expected(int x0, int y0, int x1, int y1) const {
    std::unique_ptr<GenericFilter> filter(CreateResizeFilter(viewer->resizemethod()));
    const RegionResampler part(*filter, 1, srcW, srcH, viewer->imgw(), viewer->imgh(),
                               {std::uint32_t(x0), std::uint32_t(x1), std::uint32_t(y0),
                                std::uint32_t(y1)});
    std::vector<std::uint8_t> out(std::size_t(x1 - x0) * (y1 - y0));
    const ConstByteImage from{gray.data(), std::uint32_t(srcW), std::uint32_t(srcH), 1,
                              std::size_t(srcW)};
    EXPECT_TRUE(part.render(from, y0, y1, {out.data(), std::uint32_t(x1 - x0),
                                           std::uint32_t(y1 - y0), 1, std::size_t(x1 - x0)}));
    return out;
  }

  // Pixels of the view (clear of the navigator's corner) that do not show display pixel
  // (scroll + x, scroll + y) of `level`, gray as (g, g, g).
  int wrongPixels(const CapturedImage& shot,
                  const std::function<std::uint8_t(int, int)>& level) const {
    const int w = std::min(kW, viewer->imgw() - viewer->scrollx());
    const int h = std::min(kH, viewer->imgh() - viewer->scrolly());
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (x >= kW - 152 && y >= kH - 152) continue;
        const int g = level(x, y);
        wrong += !(shot.at(x, y) == CapturedImage::Pixel{g, g, g});
      }
    return wrong;
  }

  // The view against the whole resample.
  int wrongAgainstTheResample(const CapturedImage& shot) const {
    const int sx = viewer->scrollx(), sy = viewer->scrolly();
    const int w = std::min(kW, viewer->imgw() - sx), h = std::min(kH, viewer->imgh() - sy);
    const std::vector<std::uint8_t> want = expected(sx, sy, sx + w, sy + h);
    return wrongPixels(shot, [&](int x, int y) { return want[std::size_t(y) * w + x]; });
  }

  std::vector<std::uint8_t> gray;
  int srcW = 0, srcH = 0;
};

std::uint8_t Noise(int x, int y) {
  std::uint32_t v = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u;
  v ^= v >> 13;
  return static_cast<std::uint8_t>(v * 2246822519u >> 24);
}

TEST_F(ImageViewerTilesTest, DrawnPixelsEqualTheWholeResampleAcrossTileBorders) {
  // Odd sizes; the offsets put tile borders (multiples of 256) inside the view.
  struct Case { float zoom; int sx, sy; };
  const Case cases[] = {{0.37f, 0, 0}, {1.63f, 123, 171}, {4.1f, 1001, 899}};
  loadGray(611, 397, Noise);
  for (int kernel = 0; kernel <= 3; ++kernel) {
    viewer->resizemethod(kernel, false);
    for (const Case& c : cases) {
      viewer->scale(c.zoom);
      ASSERT_TRUE(settle());
      scrollTo(c.sx, c.sy);
      const CapturedImage shot = CaptureWidget(*viewer, FL_BLUE);
      EXPECT_EQ(wrongAgainstTheResample(shot), 0)
          << "kernel " << kernel << " at " << c.zoom << " from " << viewer->scrollx() << ","
          << viewer->scrolly();
      scrollTo(0, 0);
    }
  }
}

TEST_F(ImageViewerTilesTest, TheLastZoomWins) {
  loadGray(900, 700, Noise);
  viewer->scale(2.0f);
  viewer->resizemethod(2, false);
  viewer->scale(3.3f);
  viewer->resizemethod(3, true);
  viewer->scale(0.7f);
  ASSERT_TRUE(settle());
  EXPECT_EQ(viewer->imgw(), 630);
  EXPECT_EQ(listener.calls,
            (std::vector<std::string>{"Zoom 2", "Zoom 3.3", "Zoom 3.3", "Zoom 0.7"}));
  // Tiles of the abandoned zooms would show here; wait a little longer for any straggler.
  for (int i = 0; i < 20; ++i) Fl::wait(0.01);
  EXPECT_EQ(wrongAgainstTheResample(CaptureWidget(*viewer, FL_BLUE)), 0);
}

TEST_F(ImageViewerTilesTest, TheViewIsPaintedWhileItsTilesAreComputed) {
  // No previous picture: the source at the nearest pixel stands in, never an empty view.
  loadGray(400, 300, [](int, int) { return std::uint8_t(200); });
  viewer->resizemethod(3, false);
  viewer->scale(2.0f);
  ASSERT_FALSE(viewer->framecomplete()) << "tiles arrive only through the event loop";
  EXPECT_EQ(wrongPixels(CaptureWidget(*viewer, FL_BLUE), [](int, int) { return 200; }), 0);

  // A zoom from 1 to 2: the previous picture scaled up, until the tiles arrive.
  loadGray(400, 300, [](int x, int y) { return std::uint8_t((x + 3 * y) & 255); });
  viewer->scale(1.0f);
  ASSERT_TRUE(settle());
  viewer->scale(2.0f);
  ASSERT_FALSE(viewer->framecomplete());
  EXPECT_EQ(wrongPixels(CaptureWidget(*viewer, FL_BLUE),
                        [&](int x, int y) { return gray[std::size_t(y / 2) * 400 + x / 2]; }),
            0);
  ASSERT_TRUE(settle());
  const CapturedImage done = CaptureWidget(*viewer, FL_BLUE);
  EXPECT_EQ(wrongAgainstTheResample(done), 0);
  EXPECT_NE(wrongPixels(done, [&](int x, int y) { return gray[std::size_t(y / 2) * 400 + x / 2]; }),
            0) << "Lanczos-3 is not the nearest pixel";
}

TEST_F(ImageViewerTilesTest, LargeDisplayImagesNeedNoWholeBuffer) {
  // 8192 x 8192 at zoom 5: 40960 x 40960 display pixels, more than any int buffer would hold.
  loadGray(8192, 8192, Noise);
  viewer->resizemethod(1, false);
  viewer->scale(5.0f);
  EXPECT_EQ(viewer->imgw(), 40960);
  EXPECT_EQ(viewer->imgh(), 40960);
  key(FL_Down, FL_CTRL);
  key(FL_Right, FL_CTRL);
  EXPECT_EQ(viewer->scrollx(), 40960 - kW);
  ASSERT_TRUE(settle());
  EXPECT_EQ(wrongAgainstTheResample(CaptureWidget(*viewer, FL_BLUE)), 0);
}

TEST_F(ImageViewerTilesTest, AGrayPictureIsTakenOverAndItsStorageComesBack) {
  std::vector<std::uint8_t> first(100 * 50, 1);
  const std::uint8_t* firstBytes = first.data();
  EXPECT_TRUE(viewer->image(std::move(first), 100, 50).empty()) << "nothing to give back yet";
  ASSERT_NE(viewer->image(), nullptr);
  EXPECT_EQ(viewer->image()->d(), 1);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(viewer->image()->data()[0]), firstBytes)
      << "taken over, not copied";
  std::vector<std::uint8_t> second(100 * 50, 2);
  const std::vector<std::uint8_t> back = viewer->image(std::move(second), 100, 50);
  EXPECT_EQ(back.data(), firstBytes) << "the previous picture's storage, for the next one";
  EXPECT_EQ(viewer->image()->data()[0][0], 2);

  std::vector<std::uint8_t> wrongSize(10, 3);
  const std::uint8_t* wrongBytes = wrongSize.data();
  EXPECT_EQ(viewer->image(std::move(wrongSize), 4, 4).data(), wrongBytes) << "ignored";
  EXPECT_EQ(viewer->image()->w(), 100);
}

TEST_F(ImageViewerTilesTest, AViewerGoesCleanlyWhileItsWorkersCompute) {
  auto* other = new Fl_ImageViewer(0, 0, 800, 405);
  std::vector<std::uint8_t> big(std::size_t(3000) * 3000, 7);
  other->image(std::move(big), 3000, 3000);
  other->resizemethod(3, false);
  other->scale(0.1f);
  ASSERT_FALSE(other->framecomplete());
  delete other;  // its workers are stopped and joined; their wake-ups find no viewer
  for (int i = 0; i < 10; ++i) Fl::wait(0.01);
}

}  // namespace
