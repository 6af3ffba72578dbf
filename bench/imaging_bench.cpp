// The imaging layer on a 3072 x 3072 12-bit image, the detector size the viewer is made for:
// the RAW import of a file in the page cache (against the engine's load of the same bytes
// from memory, its floor), the same samples as a 32-bit float RAW file (its range scan and
// conversion beside the 16-bit import), the DICOM import of the same samples as an
// uncompressed file (what the window's DICOM route costs beyond the RAW one), the gray PNG
// written strip by strip from a three-byte display picture as the viewer's export does, and
// the RAW export at half size with its sidecar. The writers include their fsync. The RAW layout
// guess on a file of 57 such frames (1 GiB), against reading that file once, which a guess that
// did not sample would cost at least; each once in the page cache and once with the file's
// pages dropped.
#include "DetectorImage.h"
#include "DicomBenchBytes.h"
#include "Imaging.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSide = kDetectorSide;

std::string MakeFolder() {
  char pattern[] = "/tmp/quorvel-imaging-bench-XXXXXX";
  return mkdtemp(pattern);
}

// A folder of its own for the files, removed at exit (the removal is registered after the
// name exists, so it runs while the name still does).
const std::string& Folder() {
  static const std::string folder = MakeFolder();
  static const bool removedAtExit =
      std::atexit([] { std::system(("rm -rf '" + Folder() + "'").c_str()); }) == 0;
  (void)removedAtExit;
  return folder;
}

const std::string& RawFile() {
  static const std::string path = [] {
    const std::string p = Folder() + "/image.raw";
    const std::vector<uint8_t>& bytes = DetectorImageBytes();
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }();
  return path;
}

// The samples of RawFile behind a DICOM header: explicit VR little endian, 12 bits in 16.
const std::string& DicomFile() {
  static const std::string path = [] {
    const std::string p = Folder() + "/image.dcm";
    std::vector<uint8_t> bytes(128, 0);
    for (const char c : std::string("DICM")) bytes.push_back(static_cast<uint8_t>(c));
    ShortElement(bytes, 0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1") + '\0');
    ShortElement(bytes, 0x0008, 0x0060, "CS", "DX");
    const std::vector<uint8_t>& samples = DetectorImageBytes();
    TwelveBitImageElements(bytes, kSide, static_cast<uint32_t>(samples.size()));
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }();
  return path;
}

RAWProcessor& Image() {
  static RAWProcessor store;
  if (!store.loaded) ImportRaw(RawFile(), RawImportOptions{}, store);
  return store;
}

void ImportRawFile(benchmark::State& state) {
  const std::string& path = RawFile();
  for (auto _ : state) {
    RAWProcessor store;
    benchmark::DoNotOptimize(ImportRaw(path, RawImportOptions{}, store));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DetectorImageBytes().size()));
}
BENCHMARK(ImportRawFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The samples of RawFile as 32-bit floats (gain-corrected detector data): the RAW row's
// range scan of the whole file at open and the conversion of the frame it reads.
const std::string& FloatRawFile() {
  static const std::string path = [] {
    const std::string p = Folder() + "/image.f32";
    const std::vector<uint8_t>& bytes = DetectorImageBytes();
    std::vector<float> values(bytes.size() / 2);
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = float(bytes[2 * i] | bytes[2 * i + 1] << 8) * 0.001f;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()),
               std::streamsize(values.size() * sizeof(float)));
    return p;
  }();
  return path;
}

void OpenFloatRawFile(benchmark::State& state) {
  OpenOptions options;
  options.raw.width = kSide;
  options.raw.height = kSide;
  options.raw.sample = SampleType::F32;
  for (auto _ : state) {
    LoadResult result;
    const std::unique_ptr<ImageSource> source = OpenImage(FloatRawFile(), options, &result);
    RAWProcessor store;
    if (source == nullptr || !source->LoadFrame(0, store, nullptr).ok()) {
      state.SkipWithError("the float RAW file did not load");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DetectorImageBytes().size()) * 2);
}
BENCHMARK(OpenFloatRawFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void LoadFromMemoryFloor(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = DetectorImageBytes();
  for (auto _ : state) {
    RAWProcessor store;
    benchmark::DoNotOptimize(store.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), kSide));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(LoadFromMemoryFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void ImportDicomFile(benchmark::State& state) {
  const std::string& path = DicomFile();
  for (auto _ : state) {
    RAWProcessor store;
    ImageView view;
    if (!ImportDicom(path, store, &view).ok()) {
      state.SkipWithError("the DICOM file did not load");
      break;
    }
    benchmark::DoNotOptimize(view);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DetectorImageBytes().size()));
}
BENCHMARK(ImportDicomFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void WriteDisplayPng(benchmark::State& state) {
  std::vector<uint8_t> gray;
  ConvertToGray(Image(), RawGraySettings(true), gray);
  std::vector<uint8_t> rgb(gray.size() * 3);
  for (size_t i = 0; i < gray.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = gray[i];
  const std::string path = Folder() + "/view.png";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        WriteGrayPng(path, kSide, kSide, PixelStrips(rgb.data(), kSide, size_t(kSide) * 3, 3), nullptr));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(WriteDisplayPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void ExportHalfSizeRaw(benchmark::State& state) {
  const std::string path = Folder() + "/half.img";
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExportRaw(Image(), kSide / 2, kSide / 2, 1, true, path, nullptr));
  }
}
BENCHMARK(ExportHalfSizeRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

// 57 frames of the detector image, written once for the guess benchmarks and removed at exit.
class GuessFile {
public:
  static constexpr uint32_t kFrames = 57;
  GuessFile() : path(Folder() + "/frames.raw") {
    std::ofstream out(path, std::ios::binary);
    const std::vector<uint8_t>& frame = DetectorImageBytes();
    for (uint32_t f = 0; f < kFrames; ++f)
      out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    out.close();
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    fdatasync(fd);  // only written-back pages can be dropped
  }
  ~GuessFile() {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
  uint64_t size() const { return uint64_t(kFrames) * DetectorImageBytes().size(); }
  // Drops the file's pages from the page cache, so that the next reads go to the disk.
  void Drop() const { posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }
  const std::string path;
  int fd = -1;
};

const GuessFile& FramesFile() {
  static const GuessFile file;
  return file;
}

void GuessLayout(benchmark::State& state) {
  const GuessFile& file = FramesFile();
  const bool cold = state.range(0) != 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      file.Drop();
      state.ResumeTiming();
    }
    const std::vector<RawLayoutGuess> guesses = GuessRawLayouts(file.fd, file.size());
    if (guesses.empty() || guesses[0].layout.width != kSide) {
      state.SkipWithError("the layout was not guessed");
      break;
    }
  }
}
BENCHMARK(GuessLayout)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void ReadGuessFileFloor(benchmark::State& state) {
  const GuessFile& file = FramesFile();
  const bool cold = state.range(0) != 0;
  std::vector<uint8_t> piece(size_t(1) << 20);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      file.Drop();
      state.ResumeTiming();
    }
    for (uint64_t at = 0; at < file.size(); at += piece.size())
      benchmark::DoNotOptimize(pread(file.fd, piece.data(), piece.size(), off_t(at)));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(ReadGuessFileFloor)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
