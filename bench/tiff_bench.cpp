// The TIFF row on a 3072 x 3072 16-bit image, the detector size: reading a file in the page
// cache into a store, uncompressed, LZW and Deflate (both with the horizontal predictor, in
// strips of 64 rows), beside the store's own cost of taking the samples, and the TIFF export
// at half size. bench/compare_tiff.py races the same
// files against tifffile, Pillow and vips: with QUORVEL_TIFF_BENCH_DIR set the files are
// written there and kept.
#include "DetectorImage.h"
#include "Imaging.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSide = kDetectorSide;
constexpr uint32_t kRowsPerStrip = 64;

std::string MakeFolder() {
  if (const char* kept = std::getenv("QUORVEL_TIFF_BENCH_DIR")) return kept;
  char pattern[] = "/tmp/quorvel-tiff-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  static const std::string removed = folder;
  std::atexit([] { std::system(("rm -rf '" + removed + "'").c_str()); });
  return folder;
}

const std::string& Folder() {
  static const std::string folder = MakeFolder();
  return folder;
}

struct Compression {
  const char* name;
  uint16_t code;
};
constexpr Compression kCompressions[] = {
    {"none", COMPRESSION_NONE}, {"lzw", COMPRESSION_LZW}, {"deflate", COMPRESSION_ADOBE_DEFLATE}};

// The detector image as a TIFF of that compression, written once.
std::string TiffFile(const Compression& compression) {
  const std::string path = Folder() + "/" + compression.name + ".tif";
  if (access(path.c_str(), R_OK) == 0) return path;
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression.code);
  if (compression.code != COMPRESSION_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, 2);
  std::vector<uint8_t> bytes = DetectorImageBytes();  // libtiff's predictor works in place
  const size_t stripBytes = size_t{kSide} * kRowsPerStrip * 2;
  for (uint32_t strip = 0; strip * kRowsPerStrip < kSide; ++strip) {
    TIFFWriteEncodedStrip(tif, strip, bytes.data() + strip * stripBytes, tmsize_t(stripBytes));
  }
  TIFFClose(tif);
  return path;
}

void ReadTiff(benchmark::State& state, const Compression& compression) {
  const std::string path = TiffFile(compression);
  for (auto _ : state) {
    LoadResult result;
    const std::unique_ptr<ImageSource> source = OpenImage(path, OpenOptions{}, &result);
    RAWProcessor store;
    if (source == nullptr || !source->LoadFrame(0, store, nullptr).ok()) {
      state.SkipWithError("the TIFF did not load");
      break;
    }
    benchmark::DoNotOptimize(store.GetPixels());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DetectorImageBytes().size()));
}

// What any read into a store costs beyond its decoding: the store's copy and count of the
// same samples from memory.
void StoreFloor(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = DetectorImageBytes();
  for (auto _ : state) {
    RAWProcessor store;
    benchmark::DoNotOptimize(store.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), kSide));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(StoreFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void ExportHalfSizeTiff(benchmark::State& state) {
  static RAWProcessor store;
  if (!store.loaded) {
    const std::vector<uint8_t>& bytes = DetectorImageBytes();
    store.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), kSide);
  }
  const std::string path = Folder() + "/half.tif";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ExportTiff(store, kSide / 2, kSide / 2, 1, true, PixelSize{}, path, nullptr));
  }
}
BENCHMARK(ExportHalfSizeTiff)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool registered = [] {
  for (const Compression& c : kCompressions) {
    benchmark::RegisterBenchmark((std::string("ReadTiff/") + c.name).c_str(), ReadTiff, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
