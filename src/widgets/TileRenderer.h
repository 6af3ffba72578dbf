// Background computation of a display image tile by tile: a pool of worker threads renders
// the tiles a view asks for from its source picture, with the same arithmetic as the whole
// image (RegionResampler), so each tile equals the same part of the whole resample.
//
// Threads: want, collect and start are called from one thread (the viewer's UI thread); the
// workers run the tiles and tell about finished ones through the wake function. Nothing here
// knows a toolkit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ResizeEngine.h"

// Side of a tile in display pixels; the tiles of a view start at its top-left corner, and those
// of the last column and row may be smaller.
constexpr std::uint32_t kTileSide = 256;

// One display image: the source picture resampled to dstW × dstH with one kernel. Shared by
// the viewer and the workers; never changed once made, except for `abandoned`.
struct TileView {
  std::shared_ptr<const std::vector<std::uint8_t>> source;  // packed rows of srcW × channels
  std::uint32_t srcW = 0, srcH = 0, channels = 0;
  ResizeKernel kernel = ResizeKernel::kBox;
  std::uint32_t dstW = 0, dstH = 0;
  // Set when no tile of this view is wanted any more: workers stop the tiles they compute.
  mutable std::atomic<bool> abandoned{false};

  std::uint32_t columns() const { return (dstW + kTileSide - 1) / kTileSide; }
  std::uint32_t rows() const { return (dstH + kTileSide - 1) / kTileSide; }
  // The display pixels of tile (tx, ty).
  RegionResampler::Region tileRegion(std::uint32_t tx, std::uint32_t ty) const;
  ConstByteImage sourceImage() const {
    return {source->data(), srcW, srcH, channels, std::size_t(srcW) * channels};
  }
};

struct TileIndex {
  std::uint32_t tx, ty;
  bool operator<(const TileIndex& o) const { return ty != o.ty ? ty < o.ty : tx < o.tx; }
  bool operator==(const TileIndex& o) const { return tx == o.tx && ty == o.ty; }
};

struct FinishedTile {
  std::shared_ptr<const TileView> view;
  TileIndex index;
  std::vector<std::uint8_t> pixels;  // packed rows of the tile's width × channels
};

class TileRenderer {
public:
  // wake is called on a worker when finished tiles wait to be collected; it is not called
  // again until collect has run. threads: the size of the pool (at least 1).
  TileRenderer(std::function<void()> wake, unsigned threads);
  // Abandons every tile and joins the workers.
  ~TileRenderer();
  TileRenderer(const TileRenderer&) = delete;
  TileRenderer& operator=(const TileRenderer&) = delete;

  // Starts the workers that do not run yet; false when not one runs.
  bool start();
  // The tiles of `view` wanted now, most urgent first; replaces what was wanted before. Tiles
  // being computed or waiting to be collected for this view are not asked for twice. A view
  // other than the previous one abandons that one: its tiles stop, and its finished tiles
  // are dropped.
  void want(const std::shared_ptr<const TileView>& view, const std::vector<TileIndex>& tiles);
  // The tiles finished since the last call, of the view last wanted.
  std::vector<FinishedTile> collect();
  // True while tiles are queued or being computed.
  bool busy() const;

  // The number of processors this process may run on (at least 1).
  static unsigned AvailableProcessors();

private:
  void work();

  const std::function<void()> wake;
  const unsigned size;
  mutable std::mutex mutex;
  std::condition_variable cv;
  bool stopping = false;
  std::vector<std::thread> workers;
  std::shared_ptr<const TileView> current;  // the view last wanted
  std::deque<TileIndex> queue;              // its tiles not yet started
  std::set<TileIndex> started;              // its tiles computed or waiting to be collected
  std::vector<FinishedTile> finished;
  bool wakePending = false;
  unsigned running = 0;                     // tiles being computed
};
