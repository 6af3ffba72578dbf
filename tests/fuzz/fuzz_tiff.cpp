// Opens arbitrary bytes through the TIFF row of the format table, as a file (the row reads
// files), and loads its first frames: damaged files must be refused, never crash, hang or
// read past what libtiff hands out. Files with a page or tile of more than 16 Mi samples are
// left alone: their store would pass the fuzzer's memory limit, and their refusal is a unit
// test's.
#include <omp.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Imaging.h"

namespace {

// One memory file, made once: each input is written over it and named through /proc.
int MemoryFile() {
  static const int fd = memfd_create("fuzz_tiff", 0);
  return fd;
}

bool Put(const uint8_t* data, size_t size) {
  const int fd = MemoryFile();
  if (fd < 0 || ftruncate(fd, 0) != 0) return false;
  for (size_t done = 0; done < size;) {
    const ssize_t put = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

constexpr uint64_t kMostSamples = uint64_t{1} << 24;

// True when a page claims more samples, or a tile more bytes, than the fuzzer may hold.
bool ClaimsTooMuch(const std::string& path) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "rm");
  if (tif == nullptr) return false;
  bool tooMuch = false;
  do {
    uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    tooMuch = uint64_t{width} * height > kMostSamples ||
              uint64_t{tileWidth} * tileHeight > kMostSamples;
  } while (!tooMuch && TIFFReadDirectory(tif));
  TIFFClose(tif);
  return tooMuch;
}

}  // namespace

// The store's own loops on one thread: many short runs, not one large image.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  omp_set_num_threads(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Put(data, size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(MemoryFile());
  if (ClaimsTooMuch(path)) return 0;
  OpenOptions options;
  options.threads = 2;  // the parallel decode, with the least contention
  LoadResult result;
  static const ImageFormat* const tiff = [] {
    for (const ImageFormat* format : ImageFormats())
      if (std::string(format->name) == "tiff") return format;
    __builtin_trap();
  }();
  const std::unique_ptr<ImageSource> source = tiff->open(path, options, &result);
  if (source == nullptr) {
    if (LoadFailureText(result).empty()) __builtin_trap();  // a refusal names its cause
    return 0;
  }
  for (uint32_t f = 0; f < source->frames() && f < 4; ++f) {
    RAWProcessor store;
    const LoadResult loaded = source->LoadFrame(f, store, nullptr);
    if (loaded.ok() != (store.GetPixelCount() == uint64_t{source->width()} * source->height()))
      __builtin_trap();
  }
  return 0;
}
