// The RAW layout guess: the layouts a file's size allows, scored on samples of its content.
#include "Imaging.h"
#include "ImagingInternal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

namespace {

// The shapes of detector images.
constexpr uint32_t kMinSide = 32;
constexpr uint32_t kMaxSide = 16384;
constexpr uint64_t kMaxAspect = 8;
// Sides of flat panels and detector cameras in use; preferred when the content cannot decide.
constexpr uint32_t kUsualSides[] = {256,  320,  480,  512,  640,  768,  960,  1000, 1024, 1200,
                                    1248, 1280, 1500, 1536, 1920, 2000, 2048, 2304, 2500, 2560,
                                    2816, 2880, 3000, 3072, 3200, 3328, 3584, 4096, 4288, 4343};
// Headers tried for every file; a usual size that leaves at most kMaxFittedHeader bytes over
// gives those as a header too.
constexpr uint64_t kUsualHeaders[] = {0, 512, 1024, 2048, 4096, 8192};
constexpr uint64_t kMaxFittedHeader = 65536;

// Where the content is sampled: kProbes places spread over the file, kProbeSamples samples at
// each compared with those one candidate row further on; files up to kWholeFileBytes are read
// whole instead.
constexpr int kProbes = 32;
constexpr size_t kProbeSamples = 256;
constexpr uint64_t kWholeFileBytes = uint64_t(8) << 20;
// The row further down that rows are compared with too: 8 rows, or as many as kFarBytes hold.
constexpr uint64_t kFarRows = 8;
constexpr uint64_t kFarBytes = 256 << 10;
// Samples of a row compared where a frame may start.
constexpr uint32_t kRowSamples = 1024;

// The penalties added to the row difference (see RawLayoutGuess::score). The shape's are
// small: they decide ties of the content, never against it.
constexpr double kMisfitTypePenalty = 0.5;    // a sample type the content contradicts
constexpr double kPackedRowsPenalty = 0.5;    // rows that are several image rows side by side
// A first row unlike the image (a header read as a row), or a header whose last row's worth
// of bytes continues the image.
constexpr double kForeignRowPenalty = 0.1;
constexpr double kAspectPenalty = 0.02;       // per doubling of the longer side over the shorter
constexpr double kUnusualSidePenalty = 0.01;  // per side not in kUsualSides
constexpr double kHeaderPenalty = 0.01;       // a usual header; twice that for a fitted one
constexpr double kFramesPenalty = 0.02;       // a frame count the content does not show, plus
                                              // this per doubling away from the one it shows
// A row difference this high shows no image: a header is then not guessed.
constexpr double kNoRows = 0.5;
// Neighbouring samples this unlike (in the unit of the score) do not belong to one image.
constexpr double kJumpy = 0.5;

bool IsFloat(SampleType type) { return type == SampleType::F32 || type == SampleType::F64; }

constexpr SampleType kTypesInTieOrder[] = {SampleType::U16, SampleType::U8,  SampleType::I16,
                                           SampleType::U32, SampleType::I32, SampleType::F32,
                                           SampleType::F64};

int TieRank(SampleType type) {
  return int(std::find(std::begin(kTypesInTieOrder), std::end(kTypesInTieOrder), type) -
             std::begin(kTypesInTieOrder));
}

template <int N>
uint64_t Word(const uint8_t* p, bool bigEndian) {
  uint64_t v = 0;
  for (int i = 0; i < N; ++i) v |= uint64_t(p[bigEndian ? N - 1 - i : i]) << (8 * i);
  return v;
}

// count samples of the type from p into out.
void Decode(const uint8_t* p, size_t count, SampleType type, bool bigEndian, double* out) {
  switch (type) {
    case SampleType::U8:
      for (size_t i = 0; i < count; ++i) out[i] = p[i];
      return;
    case SampleType::U16:
      for (size_t i = 0; i < count; ++i) out[i] = double(uint16_t(Word<2>(p + 2 * i, bigEndian)));
      return;
    case SampleType::I16:
      for (size_t i = 0; i < count; ++i) out[i] = double(int16_t(Word<2>(p + 2 * i, bigEndian)));
      return;
    case SampleType::U32:
      for (size_t i = 0; i < count; ++i) out[i] = double(uint32_t(Word<4>(p + 4 * i, bigEndian)));
      return;
    case SampleType::I32:
      for (size_t i = 0; i < count; ++i) out[i] = double(int32_t(Word<4>(p + 4 * i, bigEndian)));
      return;
    case SampleType::F32:
      for (size_t i = 0; i < count; ++i) {
        const uint32_t bits = uint32_t(Word<4>(p + 4 * i, bigEndian));
        float f;
        std::memcpy(&f, &bits, 4);
        out[i] = f;
      }
      return;
    case SampleType::F64:
      for (size_t i = 0; i < count; ++i) {
        const uint64_t bits = Word<8>(p + 8 * i, bigEndian);
        std::memcpy(out + i, &bits, 8);
      }
      return;
  }
}

// Mean absolute difference of the finite pairs, and how many there were.
std::pair<double, size_t> AbsoluteDifference(const double* a, const double* b, size_t count) {
  double sum = 0;
  size_t pairs = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = std::fabs(a[i] - b[i]);
    if (std::isfinite(d)) {
      sum += d;
      ++pairs;
    }
  }
  return {sum, pairs};
}

// How bytes become samples: the type, the byte order and where the first sample starts
// (the header size modulo the sample size).
struct Reading {
  SampleType sample;
  bool bigEndian;
  uint32_t alignment;
  int key() const { return (TieRank(sample) * 2 + bigEndian) * 8 + int(alignment); }
};

// What a reading gives on the probes.
struct ReadingStats {
  Reading reading{};
  std::vector<std::vector<double>> probes;  // the samples at each probe (empty where none)
  double deviation = 0;  // mean absolute deviation from the mean: the score's unit
  bool absurd = false;   // floats that are not finite or of no measured size
  // Absurd, or a signed reading without negative samples: its unsigned twin reads the same.
  bool excluded = false;
  double along = 0;      // neighbouring samples' difference, in the unit
  bool wrapped = false;  // integers at both ends of their range, none between: the other sign
  double penalty = 0;    // of the type, once every reading is known
  std::map<uint64_t, double> difference;  // by lag in samples
};

// The bytes the probes look at.
class Probes {
public:
  // Reads the probes of length bytes each from first on, spread so that the last ends at
  // the end of the file. False on a read error.
  bool Read(int fd, uint64_t size, uint64_t first, uint64_t length) {
    starts.clear();
    const uint64_t last = size > first + length ? size - length : first;
    for (int k = 0; k < kProbes; ++k) starts.push_back(first + (last - first) * k / (kProbes - 1));
    blocks.clear();
    if (size <= kWholeFileBytes) return ReadBlock(fd, 0, size);
    for (const uint64_t start : starts)
      if (!ReadBlock(fd, start, std::min(length, size - start))) return false;
    return true;
  }
  const std::vector<uint64_t>& Starts() const { return starts; }
  // The bytes [position, position + length) when they were read, else null.
  const uint8_t* At(uint64_t position, uint64_t length) const {
    for (const auto& [start, bytes] : blocks)
      if (position >= start && position + length <= start + bytes.size())
        return bytes.data() + (position - start);
    return nullptr;
  }

private:
  bool ReadBlock(int fd, uint64_t start, uint64_t length) {
    std::vector<uint8_t> bytes(length);
    if (!imaging_internal::ReadExactlyAt(fd, bytes.data(), length, start)) return false;
    blocks.emplace_back(start, std::move(bytes));
    return true;
  }
  std::vector<uint64_t> starts;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> blocks;
};

// Divisors of n between kMinSide and kMaxSide, ascending.
std::vector<uint32_t> SideDivisors(uint64_t n) {
  std::vector<uint32_t> sides;
  for (uint64_t s = kMinSide; s <= kMaxSide && s <= n; ++s)
    if (n % s == 0) sides.push_back(uint32_t(s));
  return sides;
}

uint64_t FarRows(uint32_t width, uint64_t bytes) {
  return std::clamp<uint64_t>(kFarBytes / (width * bytes), 1, kFarRows);
}

bool IsUsualSide(uint32_t side) {
  return std::find(std::begin(kUsualSides), std::end(kUsualSides), side) != std::end(kUsualSides);
}

double ShapePenalty(uint32_t width, uint32_t height) {
  const double aspect = double(std::max(width, height)) / std::min(width, height);
  return kAspectPenalty * std::log2(aspect) + kUnusualSidePenalty * (!IsUsualSide(width)) +
         kUnusualSidePenalty * (!IsUsualSide(height));
}

// A shape the size allows for samples of one size; the readings of that size make the
// candidates.
struct Shape {
  uint32_t width, height, frames;
  uint64_t offset;
  int bytes;
  double penalty;     // of the shape and the header
  size_t frameCounts; // index of the frame counts of every shape of these rows
};

struct Shapes {
  std::vector<Shape> shapes;
  std::vector<std::vector<uint32_t>> frameCounts;  // ascending
};

Shapes AllowedShapes(uint64_t size) {
  Shapes out;
  for (const int bytes : {1, 2, 4, 8}) {
    std::map<uint64_t, bool> headers;  // the header's size, and whether it was fitted
    for (const uint64_t header : kUsualHeaders)
      if (header < size) headers[header] = false;
    for (const uint32_t w : kUsualSides)
      for (const uint32_t h : kUsualSides) {
        const uint64_t frame = uint64_t(w) * h * bytes;
        const uint64_t left = size % frame;
        if (frame <= size && left <= kMaxFittedHeader) headers.emplace(left, true);
      }
    for (const auto& [header, fitted] : headers) {
      if ((size - header) % bytes != 0) continue;
      const uint64_t samples = (size - header) / bytes;
      const double headerPenalty = header == 0 ? 0 : fitted ? 2 * kHeaderPenalty : kHeaderPenalty;
      const std::vector<uint32_t> sides = SideDivisors(samples);
      for (const uint32_t width : sides) {
        std::vector<uint32_t> frameCounts;
        for (const uint32_t height : sides) {
          if (std::max(width, height) > kMaxAspect * std::min(width, height)) continue;
          const uint64_t frameSamples = uint64_t(width) * height;
          if (samples % frameSamples != 0 || samples / frameSamples > UINT32_MAX) continue;
          const uint32_t frames = uint32_t(samples / frameSamples);
          out.shapes.push_back({width, height, frames, header, bytes,
                                headerPenalty + ShapePenalty(width, height),
                                out.frameCounts.size()});
          frameCounts.push_back(frames);
        }
        if (frameCounts.empty()) continue;
        std::sort(frameCounts.begin(), frameCounts.end());
        out.frameCounts.push_back(std::move(frameCounts));
      }
    }
  }
  return out;
}

// A shape read one way, with the penalties known before any row is compared.
struct Candidate {
  double bound;
  const Shape* shape;
  ReadingStats* stats;
  RawLayout Layout() const {
    RawLayout l;
    l.width = shape->width;
    l.height = shape->height;
    l.offset = shape->offset;
    l.sample = stats->reading.sample;
    l.bigEndian = stats->reading.bigEndian;
    l.frames = shape->frames;
    return l;
  }
};

// The order of equal scores: fewer header bytes, fewer frames, the type order, little endian,
// the narrower width.
bool TieBefore(const Candidate& a, const Candidate& b) {
  const Reading& ra = a.stats->reading;
  const Reading& rb = b.stats->reading;
  return std::make_tuple(a.shape->offset, a.shape->frames, TieRank(ra.sample), ra.bigEndian,
                         a.shape->width) < std::make_tuple(b.shape->offset, b.shape->frames,
                                                           TieRank(rb.sample), rb.bigEndian,
                                                           b.shape->width);
}

bool Before(double scoreA, const Candidate& a, double scoreB, const Candidate& b) {
  if (scoreA != scoreB) return scoreA < scoreB;
  return TieBefore(a, b);
}

// Scores the candidates of one file.
class Guesser {
public:
  Guesser(int fd, uint64_t size) : fd(fd), size(size) {}

  // The best maxCandidates into out; false on a read error.
  bool Run(size_t maxCandidates, std::vector<RawLayoutGuess>* out);

private:
  struct Family {  // the candidates that differ only in how the rows divide into frames
    std::map<int64_t, bool> startsUnlike;  // by row: it is unlike the row before it
    uint32_t shownFrames = 0;               // 0 until known
  };

  ReadingStats& Stats(const Reading& reading);
  void MeasureProbes(ReadingStats& stats);
  void SetTypePenalties();
  double Difference(ReadingStats& stats, uint64_t lag);
  double RowDifference(ReadingStats& stats, uint32_t width);
  bool RowsArePacked(ReadingStats& stats, uint32_t width);
  bool ReadRow(const Candidate& c, int64_t row, std::vector<double>& out);
  bool StartsUnlike(const Candidate& c, Family& family, int64_t row);
  bool FramesShown(const Candidate& c, Family& family, uint32_t frames);
  uint32_t ShownFrames(const Candidate& c, Family& family, const std::vector<uint32_t>& counts);

  int fd;
  uint64_t size;
  Probes probes;
  bool readFailed = false;
  std::map<int, std::unique_ptr<ReadingStats>> readings;
  std::map<std::tuple<int, uint64_t, uint32_t>, Family> families;
  std::map<std::tuple<int, uint64_t, uint32_t>, std::vector<uint32_t>> frameCounts;
};

ReadingStats& Guesser::Stats(const Reading& reading) {
  std::unique_ptr<ReadingStats>& stats = readings[reading.key()];
  if (!stats) {
    stats = std::make_unique<ReadingStats>();
    stats->reading = reading;
    MeasureProbes(*stats);
  }
  return *stats;
}

void Guesser::MeasureProbes(ReadingStats& stats) {
  const Reading& r = stats.reading;
  const uint64_t bytes = SampleBytes(r.sample);
  size_t count = 0, absurd = 0;
  double sum = 0;
  for (const uint64_t start : probes.Starts()) {
    const uint64_t at = start + (r.alignment + bytes - start % bytes) % bytes;
    std::vector<double> samples;
    if (const uint8_t* p = probes.At(at, kProbeSamples * bytes)) {
      samples.resize(kProbeSamples);
      Decode(p, kProbeSamples, r.sample, r.bigEndian, samples.data());
      for (const double v : samples) {
        // Measured floats lie within 1e-30 .. 1e30 or are 0; noise read as floats does not.
        const double magnitude = std::fabs(v);
        if (!std::isfinite(v) || (magnitude != 0 && (magnitude < 1e-30 || magnitude > 1e30))) {
          ++absurd;
          continue;
        }
        sum += v;
        ++count;
      }
    }
    stats.probes.push_back(std::move(samples));
  }
  stats.absurd = IsFloat(r.sample) && absurd * 100 > count + absurd;
  const bool isSigned = r.sample == SampleType::I16 || r.sample == SampleType::I32;
  stats.excluded = stats.absurd;
  if (count == 0) return;
  const double mean = sum / double(count);
  if (isSigned)
    stats.excluded = std::none_of(stats.probes.begin(), stats.probes.end(), [](const auto& p) {
      return std::any_of(p.begin(), p.end(), [](double v) { return v < 0; });
    });
  double deviation = 0, along = 0;
  size_t alongPairs = 0;
  size_t quarters[4] = {};
  const double low = r.sample == SampleType::I16 ? -32768.0 : r.sample == SampleType::I32 ? -2147483648.0 : 0.0;
  const double range = SampleBytes(r.sample) == 2 ? 65536.0 : 4294967296.0;
  for (const std::vector<double>& samples : stats.probes) {
    if (samples.empty()) continue;
    for (const double v : samples)
      if (std::isfinite(v)) {
        deviation += std::fabs(v - mean);
        quarters[std::clamp(int((v - low) / range * 4), 0, 3)]++;
      }
    const auto [d, n] = AbsoluteDifference(samples.data(), samples.data() + 1, samples.size() - 1);
    along += d;
    alongPairs += n;
  }
  stats.deviation = deviation / double(count);
  const double unit = stats.deviation > 0 ? stats.deviation : 1;
  stats.along = alongPairs > 0 ? along / double(alongPairs) / unit : 0;
  // Both ends of the range held and nothing between: values of the other signedness.
  if (!IsFloat(r.sample) && r.sample != SampleType::U8)
    stats.wrapped = quarters[0] * 100 > count && quarters[3] * 100 > count &&
                    (quarters[1] + quarters[2]) * 1000 < count;
}

// A type is misfit when its neighbouring samples jump, when its samples are wrapped, when a
// narrower type reads smoothly (narrow samples read wide still look smooth, wide samples read
// narrow never do), or, for an integer type, when the float of its size reads smoothly
// (positive floats read as integers keep their order).
void Guesser::SetTypePenalties() {
  auto smooth = [](const ReadingStats& s) { return !s.excluded && !s.wrapped && s.along < kJumpy; };
  int narrowest = 9;
  bool smoothFloat[9] = {};
  for (const auto& [key, stats] : readings)
    if (smooth(*stats)) {
      const int bytes = SampleBytes(stats->reading.sample);
      narrowest = std::min(narrowest, bytes);
      if (IsFloat(stats->reading.sample)) smoothFloat[bytes] = true;
    }
  for (auto& [key, stats] : readings) {
    const int bytes = SampleBytes(stats->reading.sample);
    const bool misfit = (narrowest < 9 && !smooth(*stats)) || bytes > narrowest ||
                        (!IsFloat(stats->reading.sample) && smoothFloat[bytes]);
    stats->penalty = misfit ? kMisfitTypePenalty : 0;
  }
}

// The mean difference between each probe's samples and those lag samples further on.
double Guesser::Difference(ReadingStats& stats, uint64_t lag) {
  const auto known = stats.difference.find(lag);
  if (known != stats.difference.end()) return known->second;
  const Reading& r = stats.reading;
  const uint64_t bytes = SampleBytes(r.sample);
  std::vector<double> later(kProbeSamples);
  double sum = 0;
  size_t pairs = 0;
  for (size_t k = 0; k < stats.probes.size(); ++k) {
    if (stats.probes[k].empty()) continue;
    const uint64_t start = probes.Starts()[k];
    const uint64_t at = start + (r.alignment + bytes - start % bytes) % bytes + lag * bytes;
    const uint8_t* p = probes.At(at, kProbeSamples * bytes);
    if (p == nullptr) continue;
    Decode(p, kProbeSamples, r.sample, r.bigEndian, later.data());
    const auto [d, n] = AbsoluteDifference(stats.probes[k].data(), later.data(), kProbeSamples);
    sum += d;
    pairs += n;
  }
  const double unit = stats.deviation > 0 ? stats.deviation : 1;
  const double difference = pairs > 0 ? sum / double(pairs) / unit : 1;
  stats.difference.emplace(lag, difference);
  return difference;
}

// The mean of the differences to the next row and to a row further down: a width a few
// samples off keeps neighbouring rows nearly aligned, but not rows further apart.
double Guesser::RowDifference(ReadingStats& stats, uint32_t width) {
  const uint64_t far = FarRows(width, SampleBytes(stats.reading.sample));
  return (Difference(stats, width) + Difference(stats, far * width)) / 2;
}

// Rows of width are packed image rows when a part of them (width / p for a prime p) is as
// alike as a whole row: samples width / p apart are then neighbours in the image.
bool Guesser::RowsArePacked(ReadingStats& stats, uint32_t width) {
  const double whole = RowDifference(stats, width);
  uint32_t rest = width;
  for (uint32_t p = 2; p <= rest; ++p) {
    if (rest % p != 0) continue;
    while (rest % p == 0) rest /= p;
    if (width / p < kMinSide) continue;
    const double part = RowDifference(stats, width / p);
    if (part < kNoRows && part <= whole * 1.25 + 0.02) return true;
  }
  return false;
}

// Up to kRowSamples samples from the middle of the candidate's row (counted over all frames;
// row -1 is the header's last row's worth of bytes).
bool Guesser::ReadRow(const Candidate& c, int64_t row, std::vector<double>& out) {
  const Shape& s = *c.shape;
  const Reading& r = c.stats->reading;
  const uint32_t count = std::min(s.width, kRowSamples);
  const int64_t first = row * s.width + (s.width - count) / 2;
  std::vector<uint8_t> raw(size_t(count) * s.bytes);
  if (!imaging_internal::ReadExactlyAt(fd, raw.data(), raw.size(),
                                       uint64_t(int64_t(s.offset) + first * s.bytes))) {
    readFailed = true;
    return false;
  }
  out.resize(count);
  Decode(raw.data(), count, r.sample, r.bigEndian, out.data());
  return true;
}

// Whether row (with a row before it and one after it) is unlike the one before it while like
// the one after it: the start of an image.
bool Guesser::StartsUnlike(const Candidate& c, Family& family, int64_t row) {
  const auto known = family.startsUnlike.find(row);
  if (known != family.startsUnlike.end()) return known->second;
  std::vector<double> before, at, after;
  bool unlike = false;
  if (ReadRow(c, row - 1, before) && ReadRow(c, row, at) && ReadRow(c, row + 1, after)) {
    const double unit = c.stats->deviation > 0 ? c.stats->deviation : 1;
    const auto [d1, n1] = AbsoluteDifference(before.data(), at.data(), at.size());
    const auto [d2, n2] = AbsoluteDifference(at.data(), after.data(), at.size());
    const double across = n1 > 0 ? d1 / double(n1) / unit : 0;
    const double within = n2 > 0 ? d2 / double(n2) / unit : 0;
    unlike = across > 2 * within + 0.2;
  }
  family.startsUnlike.emplace(row, unlike);
  return unlike;
}

// Whether every frame start of the count (up to 8 of them, spread) starts unlike.
bool Guesser::FramesShown(const Candidate& c, Family& family, uint32_t frames) {
  const uint64_t rows = uint64_t(c.shape->height) * c.shape->frames / frames;
  const uint32_t starts = std::min<uint32_t>(frames - 1, 8);
  for (uint32_t i = 0; i < starts; ++i) {
    const uint64_t frame = 1 + (starts > 1 ? uint64_t(frames - 2) * i / (starts - 1) : 0);
    if (!StartsUnlike(c, family, int64_t(frame * rows))) return false;
  }
  return true;
}

// The frame count the content shows: the largest of counts whose frames all start unlike,
// else 1.
uint32_t Guesser::ShownFrames(const Candidate& c, Family& family,
                              const std::vector<uint32_t>& counts) {
  if (family.shownFrames == 0) {
    family.shownFrames = 1;
    for (auto f = counts.rbegin(); f != counts.rend(); ++f)
      if (*f > 1 && FramesShown(c, family, *f)) {
        family.shownFrames = *f;
        break;
      }
  }
  return family.shownFrames;
}

bool Guesser::Run(size_t maxCandidates, std::vector<RawLayoutGuess>* out) {
  out->clear();
  const Shapes allowed = AllowedShapes(size);
  if (allowed.shapes.empty() || maxCandidates == 0) return true;
  uint64_t first = 0, longestLag = 0;
  for (const Shape& s : allowed.shapes) {
    first = std::max(first, s.offset);
    longestLag = std::max(longestLag, FarRows(s.width, s.bytes) * s.width * s.bytes);
  }
  if (!probes.Read(fd, size, first, longestLag + (kProbeSamples + 1) * 8)) return false;

  // Every reading of each sample size and alignment that a shape needs.
  std::map<std::pair<int, uint32_t>, std::vector<ReadingStats*>> byAlignment;
  for (const Shape& s : allowed.shapes) {
    const uint32_t alignment = uint32_t(s.offset % s.bytes);
    std::vector<ReadingStats*>& list = byAlignment[{s.bytes, alignment}];
    if (list.empty())
      for (const SampleType type : kTypesInTieOrder)
        for (const bool big : {false, true})
          if (int(SampleBytes(type)) == s.bytes && !(big && s.bytes == 1))
            list.push_back(&Stats({type, big, alignment}));
  }
  SetTypePenalties();
  std::vector<Candidate> heap;
  for (const Shape& s : allowed.shapes)
    for (ReadingStats* stats : byAlignment[{s.bytes, uint32_t(s.offset % s.bytes)}])
      if (!stats->excluded) heap.push_back({stats->penalty + s.penalty, &s, stats});
  // Taken best bound first; a candidate's score is its bound plus what the content adds, so
  // the search stops at the first bound beyond the worst score kept.
  const auto later = [](const Candidate& a, const Candidate& b) {
    return Before(b.bound, b, a.bound, a);
  };
  std::make_heap(heap.begin(), heap.end(), later);
  std::vector<std::pair<double, Candidate>> best;
  const auto beyondWorst = [&](double score) {
    return best.size() == maxCandidates && score > best.back().first;
  };
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const Candidate c = heap.back();
    heap.pop_back();
    if (beyondWorst(c.bound)) break;
    const Shape& s = *c.shape;
    const double rows = RowDifference(*c.stats, s.width);
    if (s.offset != 0 && rows >= kNoRows) continue;
    double score = c.bound + rows;
    if (beyondWorst(score)) continue;
    if (RowsArePacked(*c.stats, s.width)) score += kPackedRowsPenalty;
    if (beyondWorst(score)) continue;
    Family& family = families[{c.stats->reading.key(), s.offset, s.width}];
    if (StartsUnlike(c, family, 1)) score += kForeignRowPenalty;
    if (s.offset >= uint64_t(s.width) * s.bytes && !StartsUnlike(c, family, 0))
      score += kForeignRowPenalty;
    const uint32_t shown = ShownFrames(c, family, allowed.frameCounts[s.frameCounts]);
    if (s.frames != shown)
      score += kFramesPenalty * (1 + std::fabs(std::log2(double(s.frames) / shown)));
    if (readFailed) return false;
    if (beyondWorst(score)) continue;
    const auto at = std::find_if(best.begin(), best.end(), [&](const auto& kept) {
      return Before(score, c, kept.first, kept.second);
    });
    best.insert(at, {score, c});
    if (best.size() > maxCandidates) best.pop_back();
  }
  for (const auto& [score, c] : best) out->push_back({c.Layout(), score});
  return true;
}

}  // namespace

std::vector<RawLayoutGuess> GuessRawLayouts(int fd, uint64_t size, size_t maxCandidates) {
  std::vector<RawLayoutGuess> guesses;
  if (!Guesser(fd, size).Run(maxCandidates, &guesses)) guesses.clear();
  return guesses;
}

LoadResult GuessRawLayouts(const std::string& path, std::vector<RawLayoutGuess>* guesses,
                           size_t maxCandidates) {
  guesses->clear();
  imaging_internal::FileHandle file;
  uint64_t size = 0;
  LoadResult result = imaging_internal::OpenImageFile(path, &file, &size);
  if (!result.ok()) return result;
  if (size == 0) return {LoadReason::Empty};
  if (!Guesser(file.fd(), size).Run(maxCandidates, guesses)) return {LoadReason::ReadError};
  return result;
}

std::string NoRawLayoutText(uint64_t size) {
  return "fits no RAW layout: " + std::to_string(size) +
         " bytes is no whole number of rows of any usual detector width";
}
