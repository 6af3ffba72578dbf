// Opening a large DICOM image: the facade's open, ReadImageInfo and close against plainly reading
// the same file's bytes into memory. The file is written once per run, an explicit little-endian
// 3072 x 3072 image of 16-bit samples.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "DicomBenchBytes.h"
#include "DicomFacade.h"

namespace {

// Two timed cases share one generated file, which File() writes on first use and removes at
// program exit. The constructor builds the bytes in memory, writes them with one call and leaves
// the result in ok, which both cases test before they loop. The facade calls pass no handle, so a
// pass has to run open, query, pixel access and close in that order.
constexpr uint32_t kSide = 3072;
// 3072 * 3072 * 2 is 18,874,368, which fits uint32_t and the 32-bit length field of the pixel
// element.
constexpr uint32_t kPixelBytes = kSide * kSide * 2;

// A file of the usual shape: meta group, a handful of image attributes, then the pixel data.
class LargeImageFile {
public:
  LargeImageFile() {
    char name[] = "/tmp/quorvel_dicom_bench_XXXXXX";
    const int fd = mkstemp(name);
    // mkstemp has already created the file, which reserves the name; the descriptor is not needed
    // because fopen opens the path again below.
    if (fd >= 0) close(fd);
    path = name;
    std::vector<uint8_t> bytes(128, 0);
    for (char c : std::string("DICM")) bytes.push_back(static_cast<uint8_t>(c));
    // The UID has 19 characters and DICOM values have even length, so a NUL makes it 20.
    ShortElement(bytes, 0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1") + '\0');
    ShortElement(bytes, 0x0008, 0x0060, "CS", "DX");
    ShortElement(bytes, 0x0028, 0x0002, "US", Us(1));
    ShortElement(bytes, 0x0028, 0x0010, "US", Us(kSide));
    ShortElement(bytes, 0x0028, 0x0011, "US", Us(kSide));
    ShortElement(bytes, 0x0028, 0x0030, "DS", "0.139\\0.139 ");
    ShortElement(bytes, 0x0028, 0x0100, "US", Us(16));
    ShortElement(bytes, 0x0028, 0x0101, "US", Us(14));
    // In explicit VR, OW has two reserved bytes and a 32-bit length, which ShortElement cannot
    // write.
    Put16(bytes, 0x7FE0);
    Put16(bytes, 0x0010);
    bytes.push_back('O');
    bytes.push_back('W');
    Put16(bytes, 0);
    Put32(bytes, kPixelBytes);
    std::mt19937 random(3072);
    for (uint32_t i = 0; i < kPixelBytes / 2; ++i) Put16(bytes, static_cast<uint16_t>(random() & 0x3FFF));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that it runs even after a short write; a failed flush also clears ok.
    if (f) ok = std::fclose(f) == 0 && ok;
    wide.assign(path.begin(), path.end());
  }
  ~LargeImageFile() { std::remove(path.c_str()); }
  std::string path;
  std::wstring wide;
  bool ok = false;
};

const LargeImageFile& File() {
  static const LargeImageFile file;
  return file;
}

void BM_ReadFileBytes(benchmark::State& state) {
  const LargeImageFile& file = File();
  if (!file.ok) state.SkipWithError("could not write the image file");
  for (auto _ : state) {
    std::FILE* f = std::fopen(file.path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // The array is left uninitialised, so no time goes into zeroing it before fread.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    benchmark::DoNotOptimize(std::fread(bytes.get(), 1, size, f));
    std::fclose(f);
    benchmark::DoNotOptimize(bytes[size - 1]);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPixelBytes));
}
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);

void BM_OpenReadImageInfoClose(benchmark::State& state) {
  const LargeImageFile& file = File();
  if (!file.ok) state.SkipWithError("could not write the image file");
  for (auto _ : state) {
    if (!OpenDCM(file.wide.c_str())) {
      state.SkipWithError("the image did not open");
      break;
    }
    DicomImageInfo info{};
    if (!ReadImageInfo(&info) || info.pixelDataLength != kPixelBytes) {
      state.SkipWithError("no image information");
      break;
    }
    // The length check makes this index valid, and the byte is read while the image is still open.
    benchmark::DoNotOptimize(info.pixelData[kPixelBytes - 1]);
    CloseDCM();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPixelBytes));
}
BENCHMARK(BM_OpenReadImageInfoClose)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
