// The 16-bit image engine: the one store of a grayscale image at full depth, its level
// histogram and statistics, the conversions to the 8-bit display image, the automatic level
// window and the resampled copy used for RAW export.
//
// The RAW pixel file has no header: unsigned 16-bit samples, row-major from the top-left,
// little-endian. The store reads no files itself: the imaging layer (Imaging.h) reads them and
// hands the samples over. The height comes from the caller; the width is the sample count
// divided by the height, rounded down. Samples beyond width x height (the remainder) stay in
// the store, count in the histogram and the statistics and are written back by SaveToFile,
// but are not part of the displayed image.
//
// No operation throws for bad input; failures are reported by the result as written below.
// A store must not be used from two threads at the same time. The per-sample loops of the
// conversions and of Rescale run as OpenMP teams inside the calling thread; their results do
// not depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Storage for image-sized buffers: large blocks are asked for in huge pages where the system
// offers them, which saves most page faults when a buffer is first filled. Release with
// ReleaseImageMemory; AllocateImageMemory throws std::bad_alloc like operator new.
void* AllocateImageMemory(size_t bytes);
void ReleaseImageMemory(void* block) noexcept;

// A growable sample array whose new elements are left uninitialised: the engine writes every
// sample before reading it, and the large buffers are first touched by the threads that fill
// them instead of being cleared on one thread beforehand.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  T* allocate(size_t n) { return static_cast<T*>(AllocateImageMemory(n * sizeof(T))); }
  void deallocate(T* p, size_t) noexcept { ReleaseImageMemory(p); }
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using SampleBuffer = std::vector<uint16_t, UninitializedAllocator<uint16_t>>;

// The reconstruction kernels of Rescale, by their type codes.
enum RawKernel : unsigned {
  kRawBox = 0,
  kRawBilinear = 1,
  kRawBicubic = 2,   // Mitchell-Netravali, B = C = 1/3
  kRawBSpline = 3,
  kRawLanczos3 = 4,
};

// The full-range conversions of Get8bitDownscaled, by their mode numbers.
enum FullRangeMode : int {
  kFullRangeLevels = 0,  // levels 0..maxLevel straight onto 0..255
  kFullRangeScaled = 1,  // the same through the 16-bit scale: what the viewer shows
};

// Sets out[i] from bytes 2i and 2i + 1 in the given byte order, for i below count, on the
// OpenMP team. out may be the bytes themselves: each sample reads only its own two bytes.
void DecodeSamples(uint16_t* out, const uint8_t* bytes, uint32_t count, bool bigEndian);

// A level window: the levels low..high (both inclusive) are spread over the 256 display grays.
struct LevelWindow {
  uint32_t stamp;  // 0 = no window set; any other value = set (seconds or a tick count)
  uint16_t low;
  uint16_t high;
};

// A custom full-range conversion a store may use for the modes of Get8bitDownscaled other
// than 0 and 1. Not owned by the store.
class rawimagefilter_if {
public:
  // samples: the store's samples; out: already sized to their number and zero-filled. The
  // result is passed on as the result of Get8bitDownscaled.
  virtual bool Convert(const SampleBuffer& samples, std::vector<uint8_t>& out) = 0;
};

// Told of the samples done of count after each block of a conversion; false stops it.
using ConversionProgress = std::function<bool(uint32_t done, uint32_t count)>;

class RAWProcessor {
public:
  RAWProcessor();
  virtual ~RAWProcessor();
  RAWProcessor(const RAWProcessor&) = delete;
  RAWProcessor& operator=(const RAWProcessor&) = delete;

  // Copies length / 2 little-endian samples from data (the caller keeps data). False, with the
  // store unchanged, for height 0, null data or length 0. A length of 1 gives an empty image
  // (width 0) and true.
  bool LoadFromMemory(const uint8_t* data, uint32_t length, uint32_t height);
  // As LoadFromMemory, but every byte of data is one sample (level 0..255): for 8-bit RAW
  // files and 8-bit pixel data. False, with the store unchanged, for height 0, null data or
  // length 0.
  bool LoadFromBytes(const uint8_t* data, uint32_t length, uint32_t height);
  // Takes the samples over without copying them (samples is left empty) and counts them, as a
  // load from memory would: the hand-over of samples read or decoded elsewhere. The previous
  // samples are released. False, with the store and samples unchanged, for height 0 or when
  // the memory for counting cannot be had.
  bool AdoptSamples(SampleBuffer&& samples, uint32_t height);
  // Empties the store (not loaded, no samples, histogram zeroed); the levels, bitDepth, width
  // and height keep their values.
  void Unload();
  // Re-reads the held samples with another height. Nothing happens unless loaded and height
  // is neither 0 nor the current one.
  void ChangeHeight(uint32_t height);
  uint32_t GetPixelCount() const;
  // The first held sample, or null when the store holds none. Owned by the store; valid until
  // the next load or Unload.
  const uint16_t* GetPixels() const;
  // Replaces every held sample s by maxLevel - s (modulo 65536); the histogram and the levels
  // are not updated. False when the store holds no samples.
  bool InvertLevels();
  // Writes every held sample, 16-bit little-endian, to path (UTF-8 as wide text) through
  // ReplaceFile (Platform.h): an existing target is replaced whole or left untouched. False
  // when the store holds no samples, path is null, or the replacement fails.
  bool SaveToFile(const wchar_t* path);
  // Writes every held sample, 16-bit little-endian, to the open file fd from its current
  // position. False when the store holds no samples or a write fails. goOn (may be empty) is
  // told of the samples written after every block of 32768; false from it stops the write,
  // which then fails.
  bool WriteSamples(int fd, const std::function<bool(uint32_t written)>& goOn = nullptr) const;

  // Full-range conversion, one byte per held sample into out (resized, storage reused).
  // Mode kFullRangeLevels (0): levels 0..maxLevel onto 0..255; kFullRangeScaled (1): the same
  // through the 16-bit scale (what the viewer shows). invert gives 255 - byte. Other modes: out all zero and true without
  // a filter, else the filter's result (invert not applied). False, out untouched, when not
  // loaded or when the store holds no samples. All-zero images convert to 255 (0 inverted).
  // goOn (may be empty) is told after every block of 64 Mi samples of modes 0 and 1; false
  // from it stops the conversion, which is then false with out partly written.
  bool Get8bitDownscaled(std::vector<uint8_t>& out, int mode, bool invert,
                         const ConversionProgress& goOn = nullptr);
  // Windowed conversion: a level is clamped to window.low..window.high and becomes
  // trunc((level - low) * (255 / (high - low))) in single precision, so levels at or below low
  // give 0 and levels at or above high 255, or 254 for the widths (7, 14, 28, ...) whose top
  // product rounds just below 255; invert gives 255 - byte. A window with low = high
  // gives 0 everywhere (255 inverted); one with low above high gives a two-level image
  // (levels above high bright, the others 0). False, out untouched, when window.stamp is 0;
  // an empty store gives an empty out and true. Does not test loaded. goOn as for
  // Get8bitDownscaled.
  bool GetWindowed8bit(const LevelWindow& window, std::vector<uint8_t>& out, bool invert,
                       const ConversionProgress& goOn = nullptr);
  // Looked-up conversion: a level becomes grays[level] (grays holds 65536 entries, one per
  // level), invert gives 255 - byte. Otherwise as GetWindowed8bit.
  bool GetLookedUp8bit(const uint8_t* grays, std::vector<uint8_t>& out, bool invert,
                       const ConversionProgress& goOn = nullptr);
  // Copies the counters of levels 0..topLevel-1 into out (topLevel entries). False, out
  // untouched, when not loaded or topLevel is 0.
  bool GetHistogram(std::vector<uint32_t>& out);
  // Suggests a window over the dense part of the histogram and stamps it with the calendar
  // time in seconds. False when topLevel is 0 (window untouched) or when no dense run is found
  // (then low 0, high 65535).
  bool GetAutoLevelWindow(LevelWindow& window);

  // A new store, owned by the caller (delete it), holding the first width x height samples
  // resampled to newWidth x newHeight with the kernel of that type code (RawKernel; other
  // codes: box). Null for a store without samples, a width of
  // 0, a non-positive target size or a target of 4 GiB or more. The source is unchanged.
  RAWProcessor* Rescale(int newWidth, int newHeight, unsigned type);

  // Public fields, read by the shell.
  bool loaded;       // a load has succeeded (cleared by Unload)
  uint16_t topLevel; // highest level counted in the histogram; 0 when empty
  uint8_t bitDepth;  // estimated significant bits from maxLevel: 10, 12, 14 or 16
  uint16_t minLevel;
  uint16_t maxLevel; // reference level of InvertLevels and of the full-range conversions
  uint16_t medLevel; // (minLevel + maxLevel) / 2, rounded down
  uint32_t height;   // rows, as given to the last load or ChangeHeight
  uint32_t width;    // columns: held samples / height, rounded down
  rawimagefilter_if* filter;  // conversion of the other Get8bitDownscaled modes; not owned

private:
  // Sizes the store for count samples and takes the height (shared by every load).
  void Prepare(uint32_t count, uint32_t height);
  // Counts the held samples into the histogram, derives the levels, width and bitDepth, and
  // marks the store loaded. parts: from CountingParts, taken before the samples change.
  void CountSamples(std::unique_ptr<uint32_t[]> parts);
  // The per-thread counters CountSamples needs (throws std::bad_alloc).
  static std::unique_ptr<uint32_t[]> CountingParts();

  SampleBuffer pixels;             // the held samples, row-major
  uint32_t sampleCount;             // samples taken from the last source
  uint32_t pixelCount;              // samples held; 0 after Unload
  std::vector<uint32_t> histogram;  // 65536 counters, one per level
};
