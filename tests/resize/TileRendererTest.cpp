// The tile workers: every tile equals the same part of the whole resample, the last view
// wanted wins, nothing is computed twice, and a renderer goes cleanly while it works.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "TileRenderer.h"

namespace {

// The generator starts from a given seed and std::mt19937 yields the same sequence everywhere, so
// a call with the same arguments builds the same picture again and a mismatch can be repeated.
// Each call returns a new view, so comparing view pointers tells two requests apart even when
// their sizes agree.
std::shared_ptr<const TileView> MakeView(std::uint32_t srcW, std::uint32_t srcH,
                                         std::uint32_t channels, ResizeKernel kernel,
                                         std::uint32_t dstW, std::uint32_t dstH,
                                         unsigned seed = 3) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(srcW) * srcH * channels);
  std::mt19937 gen(seed);
  for (auto& b : *bytes) b = static_cast<std::uint8_t>(gen());
  auto view = std::make_shared<TileView>();
  view->source = bytes;
  view->srcW = srcW;
  view->srcH = srcH;
  view->channels = channels;
  view->kernel = kernel;
  view->dstW = dstW;
  view->dstH = dstH;
  return view;
}

std::vector<TileIndex> AllTiles(const TileView& view) {
  std::vector<TileIndex> all;
  for (std::uint32_t ty = 0; ty < view.rows(); ++ty)
    for (std::uint32_t tx = 0; tx < view.columns(); ++tx) all.push_back({tx, ty});
  return all;
}

// The reference picture comes from one RescalePixels call over the full target. Its rows are
// packed, dstW * channels bytes apart with no padding, and the tile comparison relies on that when
// it computes offsets into it.
std::vector<std::uint8_t> Whole(const TileView& view) {
  std::vector<std::uint8_t> out(std::size_t(view.dstW) * view.dstH * view.channels);
  const ByteImage to{out.data(), view.dstW, view.dstH, view.channels,
                     std::size_t(view.dstW) * view.channels};
  EXPECT_TRUE(RescalePixels(view.sourceImage(), to, view.kernel));
  return out;
}

// A renderer whose wake-ups a test can wait for.
struct Workers {
  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;
  // Declared last, so it is built after the mutex, the condition variable and the counter, and
  // destroyed before them. The wake-up callback uses all three and may run until the renderer has
  // gone.
  TileRenderer renderer;

  explicit Workers(unsigned threads)
      : renderer(
            [this] {
              // The count changes under the mutex because the test thread reads it while the
              // workers may still be calling.
              std::lock_guard<std::mutex> lock(mutex);
              ++wakes;
              woken.notify_all();
            },
            threads) {
    EXPECT_TRUE(renderer.start());
  }

  // Collects until `count` tiles arrived or 20 s passed.
  std::vector<FinishedTile> collect(std::size_t count) {
    std::vector<FinishedTile> all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (all.size() < count) {
      {
        // The wait has no predicate, so a wake-up that came before it is missed. The limit of 5 ms
        // turns that into a short delay, as the loop then asks the renderer anyway.
        std::unique_lock<std::mutex> lock(mutex);
        woken.wait_until(lock, std::min(end, std::chrono::steady_clock::now() +
                                                 std::chrono::milliseconds(5)));
      }
      // The mutex is free again here, so a worker inside the callback is not held up while the
      // tiles are fetched. A batch is appended whole, so the result can exceed `count`; callers
      // compare the exact size.
      for (FinishedTile& t : renderer.collect()) all.push_back(std::move(t));
      if (std::chrono::steady_clock::now() > end) break;
    }
    return all;
  }
};

TEST(TileRenderer, TilesEqualTheWholeResample) {
  struct Case {
    std::uint32_t srcW, srcH, channels;
    ResizeKernel kernel;
    std::uint32_t dstW, dstH;
  } cases[] = {
      {301, 203, 1, ResizeKernel::kLanczos3, 693, 467},  // tiles cut inside the picture
      {777, 513, 1, ResizeKernel::kBicubic, 77, 51},
      {200, 150, 3, ResizeKernel::kBilinear, 517, 389},
      {120, 90, 1, ResizeKernel::kBox, 600, 450},
  };
  for (const Case& c : cases) {
    const auto view = MakeView(c.srcW, c.srcH, c.channels, c.kernel, c.dstW, c.dstH);
    const std::vector<std::uint8_t> whole = Whole(*view);
    Workers workers(3);
    const std::vector<TileIndex> all = AllTiles(*view);
    workers.renderer.want(view, all);
    const std::vector<FinishedTile> tiles = workers.collect(all.size());
    ASSERT_EQ(tiles.size(), all.size());
    int wrong = 0;
    // Three workers may finish in any order, so each tile is placed by its own index and not by
    // its position in the list.
    for (const FinishedTile& t : tiles) {
      EXPECT_EQ(t.view, view);
      const RegionResampler::Region r = view->tileRegion(t.index.tx, t.index.ty);
      const std::size_t rowBytes = std::size_t(r.x1 - r.x0) * c.channels;
      ASSERT_EQ(t.pixels.size(), rowBytes * (r.y1 - r.y0));
      // The region is half-open and the tile's rows are packed. In the three-channel case, 517
      // wide, row 2 of a region starting at x0 = 10 would begin at byte (2 * 517 + 10) * 3 = 3132
      // of the whole. Differing rows are counted, so a bad tile gives one figure instead of a
      // flood of messages.
      for (std::uint32_t y = r.y0; y < r.y1; ++y)
        wrong += !std::equal(t.pixels.begin() + (y - r.y0) * rowBytes,
                             t.pixels.begin() + (y - r.y0 + 1) * rowBytes,
                             whole.begin() + (std::size_t(y) * c.dstW + r.x0) * c.channels);
    }
    EXPECT_EQ(wrong, 0) << c.dstW << "x" << c.dstH;
    EXPECT_FALSE(workers.renderer.busy());
  }
}

TEST(TileRenderer, TheLastViewWantedWins) {
  Workers workers(2);
  // Heavy tiles first (a wide kernel over many source rows), so that some are under way.
  const auto first = MakeView(3000, 3000, 1, ResizeKernel::kLanczos3, 300, 300, 1);
  const auto second = MakeView(3000, 3000, 1, ResizeKernel::kBicubic, 2400, 2400, 1);
  const auto last = MakeView(500, 400, 1, ResizeKernel::kBilinear, 1100, 900, 2);
  workers.renderer.want(first, AllTiles(*first));
  workers.renderer.want(second, AllTiles(*second));
  workers.renderer.want(last, AllTiles(*last));
  // The flags are read straight after the calls, before anything is collected: replacing a view
  // has to mark it at once, not when its tiles end.
  EXPECT_TRUE(first->abandoned);
  EXPECT_TRUE(second->abandoned);
  EXPECT_FALSE(last->abandoned);
  const std::vector<FinishedTile> tiles = workers.collect(AllTiles(*last).size());
  ASSERT_EQ(tiles.size(), AllTiles(*last).size());
  for (const FinishedTile& t : tiles) EXPECT_EQ(t.view, last);
  // The expected number has arrived by now, so anything still handed out would be a duplicate or a
  // late tile of a replaced view.
  EXPECT_TRUE(workers.renderer.collect().empty());
}

TEST(TileRenderer, ATileIsNotAskedForTwiceAndWakesComeOncePerCollect) {
  Workers workers(1);
  const auto view = MakeView(800, 600, 1, ResizeKernel::kLanczos3, 2000, 1500);
  const std::vector<TileIndex> some{{0, 0}, {1, 0}, {2, 1}};
  workers.renderer.want(view, some);
  workers.renderer.want(view, some);  // queued or under way: not asked for again
  // Wait for the wake-up of the first finished tile, then for the workers to finish.
  {
    std::unique_lock<std::mutex> lock(workers.mutex);
    // The predicate also covers a first tile that finished before this thread took the lock.
    ASSERT_TRUE(workers.woken.wait_for(lock, std::chrono::seconds(20),
                                       [&] { return workers.wakes > 0; }));
  }
  for (int i = 0; i < 20000 && workers.renderer.busy(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Wake-ups can be counted only once the worker is idle; earlier, a second one could still follow
  // the check.
  ASSERT_FALSE(workers.renderer.busy());
  {
    std::lock_guard<std::mutex> lock(workers.mutex);
    EXPECT_EQ(workers.wakes, 1) << "no second wake-up before the tiles are collected";
  }
  std::vector<FinishedTile> tiles = workers.renderer.collect();
  // Six tiles were asked for in two calls, and three must come out.
  ASSERT_EQ(tiles.size(), some.size());
  std::vector<TileIndex> got;
  for (const FinishedTile& t : tiles) got.push_back(t.index);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<TileIndex>{{0, 0}, {1, 0}, {2, 1}}));
}

TEST(TileRenderer, GoesCleanlyWhileItWorks) {
  const auto view = MakeView(4000, 4000, 1, ResizeKernel::kLanczos3, 400, 400);
  for (unsigned threads : {1u, 4u}) {
    // Held by pointer so that the renderer can be destroyed at a chosen moment, right after the
    // request. The view belongs to the test and outlives it, which lets the flag be read
    // afterwards.
    auto workers = std::make_unique<Workers>(threads);
    workers->renderer.want(view, AllTiles(*view));
    workers.reset();  // abandons the tiles under way and joins the workers
  }
  EXPECT_TRUE(view->abandoned);
  EXPECT_GE(TileRenderer::AvailableProcessors(), 1u);
}

}  // namespace
