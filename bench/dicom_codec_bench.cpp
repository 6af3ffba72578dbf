// Decoding a 3072 x 3072 image of 16-bit samples (12 bits stored) compressed as JPEG Lossless,
// JPEG-LS and JPEG 2000 lossless: DicomImage (read the file, decode, levels) against the tools
// of the field on the same files in the same run, gdcmconv --raw for all three and dcmdjpeg /
// dcmdjpls where DCMTK decodes. The files are made at start-up with dcmcjpeg, dcmcjpls and
// gdcmconv from one uncompressed file; the run ends with the ratio of ours to the fastest peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "DicomBenchBytes.h"
#include "DicomImage.h"

namespace {

// Times one in-process decoder against external command-line tools on the same compressed files,
// then prints a ratio per codec. Register turns the kCodecs table into benchmarks; the first one
// to run makes the files through TheFiles(), and each later one reuses them. Both kinds of case
// keep their own clock and pass the total to Record, which stores the best time per run in the map
// behind Seconds(). main reads that map only after the benchmarks have run.
constexpr uint32_t kSide = 3072;

// Pads to the even length DICOM requires: a 27-character UID gets one NUL and becomes 28, while an
// even one stays as it is.
std::string Uid(const std::string& uid) { return uid.size() % 2 ? uid + '\0' : uid; }

// An explicit little-endian DX image: smooth anatomy-like structure plus noise, 12 bits.
bool WriteSource(const std::string& path) {
  std::vector<uint8_t> bytes(128, 0);
  for (char c : std::string("DICM")) bytes.push_back(static_cast<uint8_t>(c));
  const std::string sopClass = Uid("1.2.840.10008.5.1.4.1.1.1.1"), instance = Uid("1.2.826.0.1.3680043.8.498.1");
  // The meta group is built apart because its first element, (0002,0000), holds the byte count of
  // the elements after it. Here that is 36 + 36 + 28 = 100, each element being an 8-byte header
  // plus its padded value.
  std::vector<uint8_t> meta;
  ShortElement(meta, 0x0002, 0x0002, "UI", sopClass);
  ShortElement(meta, 0x0002, 0x0003, "UI", instance);
  ShortElement(meta, 0x0002, 0x0010, "UI", Uid("1.2.840.10008.1.2.1"));
  std::vector<uint8_t> length;
  Put32(length, static_cast<uint32_t>(meta.size()));
  ShortElement(bytes, 0x0002, 0x0000, "UL", std::string(length.begin(), length.end()));
  bytes.insert(bytes.end(), meta.begin(), meta.end());
  ShortElement(bytes, 0x0008, 0x0016, "UI", sopClass);
  ShortElement(bytes, 0x0008, 0x0018, "UI", instance);
  ShortElement(bytes, 0x0008, 0x0060, "CS", "DX");
  TwelveBitImageElements(bytes, kSide, kSide * kSide * 2);
  // The fixed seed gives the same noise in every run. Samples stay between 500 and 3563 (2000 -
  // 1500, and 2000 + 1500 + 63), so they fit in 12 bits without clamping.
  std::mt19937 random(3072);
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x)
      Put16(bytes, static_cast<uint16_t>(2000 + 1500 * std::sin(x / 97.0) * std::cos(y / 131.0) + (random() & 63)));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f) ok = std::fclose(f) == 0 && ok;
  return ok;
}

// Goes through the shell and waits for the command to end; only exit status 0 counts as success.
// The tools' output is discarded so it does not mix with the benchmark report.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct Codec {
  // Serves as file stem, as part of the benchmark name and as key in Seconds(), so it has to be
  // unique and free of spaces.
  const char* name;
  const char* encode;               // the tool that makes the file from the source
  std::vector<std::string> peers;   // the tools that decode it for comparison
};

const Codec kCodecs[] = {
    {"JpegLossless", "dcmcjpeg +e1", {"gdcmconv --raw", "dcmdjpeg"}},
    {"JpegLs", "dcmcjpls", {"gdcmconv --raw", "dcmdjpls"}},
    {"Jpeg2000", "gdcmconv --j2k", {"gdcmconv --raw"}},
};

class Files {
public:
  Files() {
    char name[] = "/tmp/quorvel_codec_bench_XXXXXX";
    if (!mkdtemp(name)) return;
    dir = name;
    ok = WriteSource(dir + "/source.dcm");
    // The source must exist before the encoders read it. After one failure the remaining encoders
    // are not started and ok stays false, so a single missing tool marks the files of all codecs
    // as unusable.
    for (const Codec& c : kCodecs) ok = ok && Run(std::string(c.encode) + " " + dir + "/source.dcm " + Path(c.name));
  }
  ~Files() { Run("rm -rf " + dir); }
  std::string Path(const std::string& codec) const { return dir + "/" + codec + ".dcm"; }
  std::string dir;
  bool ok = false;
};

const Files& TheFiles() {
  static const Files files;
  return files;
}

std::map<std::string, std::map<std::string, double>>& Seconds() {  // codec -> decoder -> s/run
  static std::map<std::string, std::map<std::string, double>> seconds;
  return seconds;
}

// An empty result stands for a file that could not be opened as well as for a short read.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  std::fseek(f, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  std::fclose(f);
  return bytes;
}

// The library may call a benchmark function several times with different iteration counts, so the
// lowest average is kept. A new map entry starts at 0, which means no time yet: 1.2 s over 10
// iterations stores 0.12, and a later 0.11 replaces it.
void Record(benchmark::State& state, const std::string& codec, const std::string& decoder, double seconds) {
  const double perRun = seconds / static_cast<double>(state.iterations());
  double& best = Seconds()[codec][decoder];
  best = best == 0 ? perRun : std::min(best, perRun);
}

void BM_Ours(benchmark::State& state, const Codec& codec) {
  const Files& files = TheFiles();
  if (!files.ok) state.SkipWithError("could not make the files (dcmtk, libgdcm-tools)");
  double seconds = 0;
  for (auto _ : state) {
    // Reading the file is inside the timed span because the peers have to read it too; releasing
    // the image falls after the clock is read.
    const auto start = std::chrono::steady_clock::now();
    DicomFailure why;
    const auto image = DicomImage::Open(ReadAll(files.Path(codec.name)), &why);
    if (!image) {
      state.SkipWithError(why.text.c_str());
      break;
    }
    benchmark::DoNotOptimize(image->Description().highestLevel);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (state.iterations() > 0) Record(state, codec.name, "ours", seconds);
}

void BM_Peer(benchmark::State& state, const Codec& codec, const std::string& peer) {
  const Files& files = TheFiles();
  if (!files.ok) state.SkipWithError("could not make the files (dcmtk, libgdcm-tools)");
  // Each pass writes to the same decoded.dcm. The time covers starting the process and writing
  // that output as well as decoding.
  const std::string command = peer + " " + files.Path(codec.name) + " " + files.dir + "/decoded.dcm";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!Run(command)) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (state.iterations() > 0) Record(state, codec.name, peer, seconds);
}

void Register() {
  for (const Codec& codec : kCodecs) {
    benchmark::RegisterBenchmark((std::string("BM_Ours/") + codec.name).c_str(), BM_Ours, codec)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    // The benchmark name takes the tool without its options: "gdcmconv --raw" becomes "gdcmconv",
    // and "dcmdjpeg", having no space, is used whole.
    for (const std::string& peer : codec.peers)
      benchmark::RegisterBenchmark(("BM_Peer/" + std::string(codec.name) + "/" + peer.substr(0, peer.find(' '))).c_str(),
                                   BM_Peer, codec, peer)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Ours against the fastest peer, per codec; the goal is 1.0 or less.
  for (const auto& [codec, decoders] : Seconds()) {
    // Zero means no peer seen so far. A codec prints a line only when it has both our time and a
    // peer's, so a filtered run may print fewer; 120 ms against 150 ms gives 0.80.
    double fastest = 0;
    std::string fastestName;
    for (const auto& [decoder, seconds] : decoders)
      if (decoder != "ours" && (fastest == 0 || seconds < fastest)) fastest = seconds, fastestName = decoder;
    const auto ours = decoders.find("ours");
    if (ours != decoders.end() && fastest > 0)
      std::printf("%-13s ours %.1f ms, fastest peer %s %.1f ms: ratio %.2f\n", codec.c_str(), ours->second * 1e3,
                  fastestName.c_str(), fastest * 1e3, ours->second / fastest);
  }
  return 0;
}
