/*
 * Renders the wanted tiles of one current view on a pool of threads. want() replaces the queue and
 * wakes the workers; a worker takes the front tile, computes it with the mutex released, and files
 * the result only if its view is still the current one. collect() hands the results over and
 * re-arms the wake call. The mutex guards the queue, the sets and the counters, while the view's
 * atomic `abandoned` flag reaches a worker in the middle of a tile.
 */
#include "TileRenderer.h"

#include <sched.h>

#include <algorithm>
#include <new>
#include <system_error>

namespace {

// The tile's pixels, or nothing when the view was abandoned meanwhile or memory ran out.
std::vector<std::uint8_t> RenderTile(const TileView& view, TileIndex index) {
  const RegionResampler::Region r = view.tileRegion(index.tx, index.ty);
  const std::unique_ptr<GenericFilter> filter(CreateResizeFilter(static_cast<int>(view.kernel)));
  if (!filter) return {};
  try {
    const RegionResampler resampler(*filter, view.channels, view.srcW, view.srcH, view.dstW,
                                    view.dstH, r);
    const std::uint32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * view.channels);
    const ByteImage out{pixels.data(), w, h, view.channels, std::size_t(w) * view.channels};
    if (!resampler.render(view.sourceImage(), r.y0, r.y1, out, &view.abandoned)) return {};
    return pixels;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

RegionResampler::Region TileView::tileRegion(std::uint32_t tx, std::uint32_t ty) const {
  // With dstW 600, tile column 2 starts at 512 and ends at min(600, 768) = 600, so it is 88 pixels
  // wide.
  const std::uint32_t x0 = tx * kTileSide, y0 = ty * kTileSide;
  return {x0, std::min(dstW, x0 + kTileSide), y0, std::min(dstH, y0 + kTileSide)};
}

TileRenderer::TileRenderer(std::function<void()> wake, unsigned threads)
    : wake(std::move(wake)), size(std::max(1u, threads)) {}

TileRenderer::~TileRenderer() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so a worker cannot test the wait condition, miss the change and then
    // sleep through the notification.
    stopping = true;
    if (current) current->abandoned = true;
  }
  cv.notify_all();
  for (std::thread& worker : workers) worker.join();
}

bool TileRenderer::start() {
  while (workers.size() < size) {
    try {
      workers.emplace_back(&TileRenderer::work, this);
    } catch (const std::system_error&) {
      break;  // the system gives no more threads now; those running do the work
    }
  }
  return !workers.empty();
}

void TileRenderer::want(const std::shared_ptr<const TileView>& view,
                        const std::vector<TileIndex>& tiles) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (view != current) {
      if (current) current->abandoned = true;
      current = view;
      // These indices belong to the previous view; kept, they would block the same positions in
      // the new one.
      started.clear();
      finished.clear();
    }
    queue.clear();
    if (current)
      for (const TileIndex& t : tiles)
        if (!started.count(t)) queue.push_back(t);
  }
  cv.notify_all();
}

std::vector<FinishedTile> TileRenderer::collect() {
  std::vector<FinishedTile> out;
  std::lock_guard<std::mutex> lock(mutex);
  out.swap(finished);
  wakePending = false;
  // From here on want() accepts these tiles again, so the caller has to keep the pixels it was
  // given.
  for (const FinishedTile& tile : out) started.erase(tile.index);
  return out;
}

bool TileRenderer::busy() const {
  std::lock_guard<std::mutex> lock(mutex);
  return running > 0 || !queue.empty();
}

unsigned TileRenderer::AvailableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void TileRenderer::work() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    cv.wait(lock, [this] { return stopping || !queue.empty(); });
    if (stopping) return;
    const TileIndex index = queue.front();
    queue.pop_front();
    // This copy keeps the view and its source picture alive during the unlocked render, even if
    // want() replaces `current`.
    const std::shared_ptr<const TileView> view = current;
    started.insert(index);
    ++running;
    lock.unlock();
    std::vector<std::uint8_t> pixels = RenderTile(*view, index);
    lock.lock();
    --running;
    bool callWake = false;
    // A result for a replaced view is dropped without touching `started`, which by now describes
    // the new view's tiles.
    if (view == current && !pixels.empty()) {
      finished.push_back({view, index, std::move(pixels)});
      callWake = !wakePending;
      wakePending = true;
    } else if (view == current) {
      started.erase(index);  // failed for want of memory: asked for again later
    }
    if (callWake) {
      // The mutex is not recursive: a wake function that called collect() or busy() with it held
      // would deadlock.
      lock.unlock();
      wake();
      lock.lock();
    }
  }
}
