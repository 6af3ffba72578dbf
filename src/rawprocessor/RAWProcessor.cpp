// The store: loading, the histogram and level statistics, inversion and saving.
#include "RAWProcessor.h"

#include "ParallelBlocks.h"
#include "Platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <memory>
#include <string>

namespace {

// One counter for each value a 16-bit sample can take, so a sample indexes the histogram without a
// range check.
constexpr uint32_t kLevels = 65536;

// The first limit the level stays below decides: 2047 gives 10, 2048 already gives 12, and 20480
// or more gives 16.
uint8_t BitDepthOf(uint16_t maxLevel) {
  // Detectors rarely use their full range, so the steps sit below the powers of two.
  if (maxLevel < 2048) return 10;
  if (maxLevel < 8192) return 12;
  if (maxLevel < 20480) return 14;
  return 16;
}

}  // namespace

// Sample i is built from bytes 2i and 2i + 1, so `bytes` must hold 2n of them. The pair 0x12, 0x34
// becomes 0x1234 when bigEndian is set and 0x3412 otherwise, whatever the host's own order.
void DecodeSamples(uint16_t* out, const uint8_t* bytes, uint32_t n, bool bigEndian) {
  if (bigEndian)
    ParallelFill(out, n, [bytes](uint32_t i) { return uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]); });
  else
    ParallelFill(out, n, [bytes](uint32_t i) { return uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8); });
}

// Throws on failure and never returns null. Both branches yield memory that free() accepts, so
// ReleaseImageMemory need not know which one was taken.
void* AllocateImageMemory(size_t bytes) {
  constexpr size_t kHugePage = size_t(2) << 20;
  if (bytes < kHugePage) {
    // malloc(0) may return null, which would pass for a failure here; hence at least one byte.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  // Rounded up to whole 2 MiB units, as the size should be a multiple of the alignment: 3 MiB
  // becomes 4 MiB.
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block == nullptr) throw std::bad_alloc();
  madvise(block, rounded, MADV_HUGEPAGE);  // only advice: ordinary pages serve as well
  return block;
}

void ReleaseImageMemory(void* block) noexcept { std::free(block); }

RAWProcessor::RAWProcessor()
    : loaded(false), topLevel(0), bitDepth(10), minLevel(0), maxLevel(0),
      medLevel(0), height(0), width(0), filter(nullptr), sampleCount(0), pixelCount(0),
      histogram(kLevels, 0) {}

RAWProcessor::~RAWProcessor() { Unload(); }

// First step of a load. The caller must then write every sample and call CountSamples, which sets
// the width, the histogram and the levels.
void RAWProcessor::Prepare(uint32_t count, uint32_t newHeight) {
  height = newHeight;
  minLevel = maxLevel = medLevel = 0;
  sampleCount = count;
  pixels.resize(count);  // every sample is written before it is read
  pixelCount = count;
}

// One histogram per possible thread, left uninitialised because each thread clears its own.
// Loaders call this before they touch the store, so running out of memory here leaves the previous
// image intact.
std::unique_ptr<uint32_t[]> RAWProcessor::CountingParts() {
  const uint32_t maxThreads = static_cast<uint32_t>(omp_get_max_threads());
  return std::unique_ptr<uint32_t[]>(new uint32_t[size_t(maxThreads) * kLevels]);
}

// Needs a non-zero height and filled pixels. Samples that do not complete a row are left out of
// the width: 10 samples at height 3 give width 3.
void RAWProcessor::CountSamples(std::unique_ptr<uint32_t[]> parts) {
  topLevel = 0;
  width = sampleCount / height;
  if (sampleCount == 0) {
    std::fill(histogram.begin(), histogram.end(), 0u);
    // No samples: the minimum lies above the maximum, and topLevel stays 0, at which GetHistogram
    // and GetAutoLevelWindow return false.
    minLevel = 65535;
    maxLevel = 0;
    medLevel = 32767;
    loaded = true;
    return;
  }
  // Each thread counts its block into a histogram of its own; the threads then add the
  // partial counters up, each for its own range of levels, so no counter is shared.
  const uint16_t* samples = pixels.data();
  uint32_t* total = histogram.data();
  ParallelBlocks(pixelCount, [&](uint32_t thread, uint32_t threads, Block block) {
    uint32_t* own = parts.get() + size_t(thread) * kLevels;
    std::fill(own, own + kLevels, 0u);
    for (uint32_t i = block.begin; i < block.end; ++i) ++own[samples[i]];
#pragma omp barrier
    // Past the barrier every partial histogram is complete, so reading the other threads' counts
    // is now allowed.
    const Block levels = BlockOf(kLevels, thread, threads);
    for (uint32_t level = levels.begin; level < levels.end; ++level) {
      uint32_t sum = 0;
      // Sums only the parts of the actual team, which may be smaller than the maximum allocated
      // for; the rest were never cleared.
      for (uint32_t t = 0; t < threads; ++t) sum += parts[size_t(t) * kLevels + level];
      total[level] = sum;
    }
  });
  // At least one sample was counted, so both searches stop inside the histogram.
  uint32_t low = 0;
  while (histogram[low] == 0) ++low;
  uint32_t high = kLevels - 1;
  while (histogram[high] == 0) --high;
  topLevel = maxLevel = static_cast<uint16_t>(high);
  minLevel = static_cast<uint16_t>(low);
  // The midpoint of the extremes, not the median of the samples: 100 and 301 give 200.
  medLevel = static_cast<uint16_t>((low + high) / 2);
  bitDepth = BitDepthOf(maxLevel);
  loaded = true;
}

// An odd last byte is ignored: 7 bytes make 3 samples.
bool RAWProcessor::LoadFromMemory(const uint8_t* data, uint32_t length, uint32_t newHeight) {
  if (newHeight == 0 || data == nullptr || length == 0) return false;
  std::unique_ptr<uint32_t[]> parts = CountingParts();
  Prepare(length / 2, newHeight);
  DecodeSamples(pixels.data(), data, sampleCount, false);
  CountSamples(std::move(parts));
  return true;
}

// One byte per sample, widened without scaling, so levels stay within 0 to 255.
bool RAWProcessor::LoadFromBytes(const uint8_t* data, uint32_t length, uint32_t newHeight) {
  if (newHeight == 0 || data == nullptr || length == 0) return false;
  std::unique_ptr<uint32_t[]> parts = CountingParts();
  Prepare(length, newHeight);
  ParallelFill(pixels.data(), sampleCount, [data](uint32_t i) { return uint16_t(data[i]); });
  CountSamples(std::move(parts));
  return true;
}

// On failure the caller keeps its samples and the store its image; on success the caller's buffer
// is left empty.
bool RAWProcessor::AdoptSamples(SampleBuffer&& samples, uint32_t newHeight) {
  if (newHeight == 0) return false;
  std::unique_ptr<uint32_t[]> parts;
  try {
    parts = CountingParts();
  } catch (const std::bad_alloc&) {
    return false;
  }
  pixels.swap(samples);
  SampleBuffer().swap(samples);  // the previous samples go now, not with the caller's buffer
  height = newHeight;
  minLevel = maxLevel = medLevel = 0;
  sampleCount = pixelCount = static_cast<uint32_t>(pixels.size());
  CountSamples(std::move(parts));
  return true;
}

void RAWProcessor::Unload() {
  loaded = false;
  pixels.clear();
  pixelCount = 0;
  std::fill(histogram.begin(), histogram.end(), 0u);
  topLevel = 0;
}

// Only regroups the samples into rows; none is moved, so the histogram and levels still hold. 12
// samples go from 3 rows of 4 to 2 rows of 6.
void RAWProcessor::ChangeHeight(uint32_t newHeight) {
  if (!loaded || newHeight == 0 || newHeight == height) return;
  height = newHeight;
  if (sampleCount == 0) return;
  width = sampleCount / height;
  bitDepth = BitDepthOf(maxLevel);
}

uint32_t RAWProcessor::GetPixelCount() const { return pixelCount; }

const uint16_t* RAWProcessor::GetPixels() const { return pixels.empty() ? nullptr : pixels.data(); }

bool RAWProcessor::InvertLevels() {
  if (pixels.empty()) return false;
  const uint16_t reference = maxLevel;
  // No sample exceeds the reference, so the difference cannot wrap: with 200, 10 becomes 190 and
  // 200 becomes 0.
  for (uint16_t& sample : pixels) sample = static_cast<uint16_t>(reference - sample);
  return true;
}

bool RAWProcessor::SaveToFile(const wchar_t* path) {
  if (pixels.empty() || path == nullptr) return false;
  const char* narrow = ToNarrow(path);
  if (narrow == nullptr || *narrow == '\0') return false;
  return ReplaceFile(narrow, [this](int fd) { return WriteSamples(fd); }, nullptr);
}

// goOn hears the running total after each block, for 70000 samples 32768, 65536 and 70000. When it
// returns false, the blocks already written stay in the descriptor's file.
bool RAWProcessor::WriteSamples(int fd, const std::function<bool(uint32_t written)>& goOn) const {
  if (pixels.empty()) return false;
  // Samples are encoded block by block, so the file is little-endian on every host.
  constexpr uint32_t kBlockSamples = 32768;
  uint8_t block[2 * kBlockSamples];
  for (uint32_t first = 0; first < pixelCount; first += kBlockSamples) {
    const uint32_t n = std::min(kBlockSamples, pixelCount - first);
    for (uint32_t i = 0; i < n; ++i) {
      block[2 * i] = static_cast<uint8_t>(pixels[first + i]);
      block[2 * i + 1] = static_cast<uint8_t>(pixels[first + i] >> 8);
    }
    if (!WriteAllBytes(fd, block, size_t(n) * 2)) return false;
    if (goOn && !goOn(first + n)) return false;
  }
  return true;
}
