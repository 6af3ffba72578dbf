// The RAW layout guess: the layouts a file's size allows, scored on samples of its content.
#include "Imaging.h"
#include "ImagingInternal.h"

#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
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

// Where the content is sampled: kProbes places spread over the file, kProbeBytes at each (as
// many for every type, so that all readings see the same part of the picture) compared with
// those one candidate row further on; files up to kWholeFileBytes are read whole instead.
constexpr int kProbes = 32;
constexpr uint64_t kProbeBytes = 512;
constexpr uint64_t kWholeFileBytes = uint64_t(8) << 20;
// The row further down that rows are compared with too: kFarRows rows (a prime, so that no
// fraction of a width lines up with the rows there), or as many as kFarBytes hold.
constexpr uint64_t kFarRows = 17;
constexpr uint64_t kFarBytes = 128 << 10;
// Samples of a row compared where a frame may start, and rows averaged on either side.
constexpr int64_t kBlockRows = 8;
constexpr uint32_t kRowSamples = 1024;
// Rows this close are read in one piece.
constexpr uint64_t kRowsReadTogether = 1 << 20;

// The readings of one sample size: its types in both byte orders.
constexpr size_t kReadingsPerSize = 6;

// The penalties added to the row difference (see RawLayoutGuess::score). The shape's are
// small: they decide ties of the content, never against it.
constexpr double kMisfitTypePenalty = 0.5;    // a sample type the content contradicts
// Wider samples read in parts: more than the difference of unrelated samples, so that even
// the noise of wide samples, whose parts look more alike than the whole, is read whole.
constexpr double kPartsOfWiderPenalty = 2.0;
constexpr double kPackedRowsPenalty = 0.5;    // rows that are several image rows side by side
// A first row unlike the image (a header read as a row), or a header whose last row's worth
// of bytes continues the image.
constexpr double kForeignRowPenalty = 0.1;
constexpr double kAspectPenalty = 0.02;       // per doubling of the longer side over the shorter
constexpr double kUnusualSidePenalty = 0.01;  // per side not in kUsualSides
constexpr double kHeaderPenalty = 0.01;       // a usual header; twice that for a fitted one
constexpr double kFramesPenalty = 0.02;       // a frame count the content does not show, plus
                                              // this per doubling away from the one it shows
// Differences (in the unit of the score) this high are those of unrelated samples: about 1.33
// for uniform noise, 1.41 for normal noise. Rows this unlike show no image, and a header is
// then not guessed.
constexpr double kUnrelated = 1.2;

bool IsFloat(SampleType type) { return type == SampleType::F32 || type == SampleType::F64; }

constexpr SampleType kTypesInTieOrder[] = {SampleType::U16, SampleType::U8,  SampleType::I16,
                                           SampleType::U32, SampleType::I32, SampleType::F32,
                                           SampleType::F64};

int TieRank(SampleType type) {
  return int(std::find(std::begin(kTypesInTieOrder), std::end(kTypesInTieOrder), type) -
             std::begin(kTypesInTieOrder));
}

inline uint16_t Swapped(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Swapped(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swapped(uint64_t v) { return __builtin_bswap64(v); }

// count samples stored as Word, of the type Value, from p into out. The byte order is chosen
// outside the loop, so that the compiler can vectorise each.
template <typename Word, typename Value>
void DecodeWords(const uint8_t* p, size_t count, bool bigEndian, double* out) {
  static_assert(sizeof(Word) == sizeof(Value));
  const auto one = [&](size_t i, bool swap) {
    Word w;
    std::memcpy(&w, p + i * sizeof(Word), sizeof(Word));
    if (swap) w = Swapped(w);
    Value v;
    std::memcpy(&v, &w, sizeof(Value));
    out[i] = double(v);
  };
  if (bigEndian) {
    for (size_t i = 0; i < count; ++i) one(i, true);
  } else {
    for (size_t i = 0; i < count; ++i) one(i, false);
  }
}

// count samples of the type from p into out.
void Decode(const uint8_t* p, size_t count, SampleType type, bool bigEndian, double* out) {
  switch (type) {
    case SampleType::U8:
      for (size_t i = 0; i < count; ++i) out[i] = p[i];
      return;
    case SampleType::U16: return DecodeWords<uint16_t, uint16_t>(p, count, bigEndian, out);
    case SampleType::I16: return DecodeWords<uint16_t, int16_t>(p, count, bigEndian, out);
    case SampleType::U32: return DecodeWords<uint32_t, uint32_t>(p, count, bigEndian, out);
    case SampleType::I32: return DecodeWords<uint32_t, int32_t>(p, count, bigEndian, out);
    case SampleType::F32: return DecodeWords<uint32_t, float>(p, count, bigEndian, out);
    case SampleType::F64: return DecodeWords<uint64_t, double>(p, count, bigEndian, out);
  }
}

// The sum of the absolute differences of the finite pairs, and how many there were. Four
// sums side by side, so that the additions need not wait for each other.
std::pair<double, size_t> AbsoluteDifference(const double* a, const double* b, size_t count) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  size_t finite = 0;
  const auto add = [&](size_t i, double& sum) {
    const double d = std::fabs(a[i] - b[i]);
    const bool ok = d <= std::numeric_limits<double>::max();  // false for NaN and infinity
    sum += ok ? d : 0;
    finite += ok;
  };
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    add(i, s0);
    add(i + 1, s1);
    add(i + 2, s2);
    add(i + 3, s3);
  }
  for (; i < count; ++i) add(i, s0);
  return {(s0 + s1) + (s2 + s3), finite};
}

// How bytes become samples: the type, the byte order and where the first sample starts
// (the header size modulo the sample size).
struct Reading {
  SampleType sample;
  bool bigEndian;
  uint32_t alignment;
  int key() const { return (TieRank(sample) * 2 + bigEndian) * 8 + int(alignment); }
};

// Whether the samples at the phases of the period (every period-th sample of the file)
// differ in level, in spread, in how much they change from one period to the next or in how
// many values they take: the parts of wider samples (high bytes and low bytes, a sign's
// extension and the value) do, the columns of an image do not.
// first: the index in the file of each probe's first sample.
bool PhasesDiffer(const std::vector<std::vector<double>>& probes,
                  const std::vector<uint64_t>& first, uint64_t period, double deviation) {
  std::vector<double> level(period), spread(period), change(period), values(period);
  std::vector<size_t> count(period), changes(period);
  std::vector<std::bitset<1024>> seen(period);  // values hashed
  for (size_t k = 0; k < probes.size(); ++k)
    for (size_t i = 0; i < probes[k].size(); ++i)
      if (std::isfinite(probes[k][i])) {
        level[(first[k] + i) % period] += probes[k][i];
        count[(first[k] + i) % period]++;
      }
  for (uint64_t p = 0; p < period; ++p) {
    if (count[p] == 0) return false;
    level[p] /= double(count[p]);
  }
  for (size_t k = 0; k < probes.size(); ++k)
    for (size_t i = 0; i < probes[k].size(); ++i) {
      const uint64_t phase = (first[k] + i) % period;
      const double v = probes[k][i];
      if (!std::isfinite(v)) continue;
      spread[phase] += std::fabs(v - level[phase]);
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      seen[phase].set((bits * 0x9E3779B97F4A7C15u) >> 54);
      if (i + period < probes[k].size() && std::isfinite(probes[k][i + period])) {
        change[phase] += std::fabs(probes[k][i + period] - v);
        changes[phase]++;
      }
    }
  for (uint64_t p = 0; p < period; ++p) {
    spread[p] /= double(count[p]);
    change[p] = changes[p] > 0 ? change[p] / double(changes[p]) : 0;
    values[p] = double(seen[p].count());
  }
  const auto differ = [](const std::vector<double>& v, double factor) {
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return *high > factor * *low;
  };
  const auto [lowest, highest] = std::minmax_element(level.begin(), level.end());
  return *highest - *lowest > 0.5 * deviation || differ(spread, 2) || differ(change, 2) ||
         differ(values, 4);
}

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
  bool packed = false;   // wider samples read in parts: PhasesDiffer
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
  // The bytes [position, position + length) of probe k when they were read, else null.
  const uint8_t* At(size_t k, uint64_t position, uint64_t length) const {
    const auto& [start, bytes] = blocks[std::min(k, blocks.size() - 1)];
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

// What the candidates share that differ only in how the rows divide into frames, measured
// when first needed.
struct Family {
  std::optional<double> next;     // the difference to the next row
  std::optional<double> rows;     // RowDifference
  std::optional<double> penalty;  // of packed rows and foreign rows
  std::map<int64_t, bool> startsUnlike;  // by row: it is unlike the row before it
  uint32_t shownFrames = 0;              // 0 until known
};

// A shape read one way, with the penalties known before any row is compared.
struct Candidate {
  double bound;
  const Shape* shape;
  ReadingStats* stats;
  Family* family;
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
  ReadingStats& Stats(const Reading& reading);
  void MeasureProbes(ReadingStats& stats);
  void SetTypePenalties();
  double Difference(ReadingStats& stats, uint64_t lag);
  double RowDifference(ReadingStats& stats, uint32_t width);
  bool RowsArePacked(ReadingStats& stats, uint32_t width);
  bool ReadRows(const Candidate& c, int64_t first, int64_t count,
                std::vector<std::vector<double>>& out);
  bool StartsUnlike(const Candidate& c, Family& family, int64_t row);
  bool FramesShown(const Candidate& c, Family& family, uint32_t frames);
  uint32_t ShownFrames(const Candidate& c, Family& family, const std::vector<uint32_t>& counts);

  int fd;
  uint64_t size;
  Probes probes;
  bool readFailed = false;
  std::map<int, std::unique_ptr<ReadingStats>> readings;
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
  size_t count = 0, absurd = 0, negative = 0;
  double sum = 0;
  std::vector<uint64_t> first;
  for (size_t k = 0; k < probes.Starts().size(); ++k) {
    const uint64_t start = probes.Starts()[k];
    const uint64_t at = start + (r.alignment + bytes - start % bytes) % bytes;
    first.push_back(at / bytes);
    std::vector<double> samples;
    if (const uint8_t* p = probes.At(k, at, kProbeBytes)) {
      samples.resize(kProbeBytes / bytes);
      Decode(p, samples.size(), r.sample, r.bigEndian, samples.data());
      for (const double v : samples) {
        // Measured floats lie within 1e-30 .. 1e30 or are 0; other bytes read as floats do not.
        const double magnitude = std::fabs(v);
        if (!std::isfinite(v) || (magnitude != 0 && (magnitude < 1e-30 || magnitude > 1e30))) {
          ++absurd;
          continue;
        }
        sum += v;
        ++count;
        negative += v < 0;
      }
    }
    stats.probes.push_back(std::move(samples));
  }
  const bool isSigned = r.sample == SampleType::I16 || r.sample == SampleType::I32;
  stats.absurd = IsFloat(r.sample) && absurd * 100 > count + absurd;
  stats.excluded = stats.absurd || count == 0 || (isSigned && negative == 0);
  if (count == 0) return;

  const double mean = sum / double(count);
  double deviation = 0, along = 0;
  size_t pairs = 0;
  size_t quarters[4] = {};
  const double range = bytes == 2 ? 65536.0 : 4294967296.0;
  const double low = isSigned ? -range / 2 : 0.0;
  for (const std::vector<double>& samples : stats.probes) {
    if (samples.empty()) continue;
    for (const double v : samples)
      if (std::isfinite(v)) {
        deviation += std::fabs(v - mean);
        quarters[std::clamp(int((v - low) / range * 4), 0, 3)]++;
      }
    const auto [d, n] = AbsoluteDifference(samples.data(), samples.data() + 1, samples.size() - 1);
    along += d;
    pairs += n;
  }
  stats.deviation = deviation / double(count);
  const double unit = stats.deviation > 0 ? stats.deviation : 1;
  stats.along = pairs > 0 ? along / double(pairs) / unit : 0;
  for (const uint64_t period : {2, 4, 8})
    if (period > bytes && PhasesDiffer(stats.probes, first, period / bytes, stats.deviation))
      stats.packed = true;
  // Both ends of the range held and next to nothing between: values of the other signedness.
  if (!IsFloat(r.sample) && r.sample != SampleType::U8)
    stats.wrapped =
        quarters[0] > 0 && quarters[3] > 0 && (quarters[1] + quarters[2]) * 1000 < count;
}

// A reading fits when its neighbouring samples are more alike than unrelated ones and it is
// neither wrapped nor packed. The sample size is the narrowest that fits: narrow samples read
// wide still look alike, wide samples read narrow are packed. A type is misfit when its
// reading is wrapped or packed, when another reading fits and this one does not or is of
// another size, when one of its size makes neighbours far more alike (the other byte order
// puts the noise of the low bytes into the high ones), when none fits and it is not
// little-endian U16 (noise tells nothing), or, for an integer type, when the float of its
// size fits (positive floats read as integers keep their order).
void Guesser::SetTypePenalties() {
  auto fits = [](const ReadingStats& s) {
    return !s.excluded && !s.wrapped && !s.packed && s.along < kUnrelated;
  };
  double smoothest[9];  // the least difference of neighbours of a fitting reading, by size
  std::fill(std::begin(smoothest), std::end(smoothest), kUnrelated);
  bool floatFits[9] = {};
  for (const auto& [key, stats] : readings)
    if (fits(*stats)) {
      const int bytes = SampleBytes(stats->reading.sample);
      smoothest[bytes] = std::min(smoothest[bytes], stats->along);
      if (IsFloat(stats->reading.sample)) floatFits[bytes] = true;
    }
  int size = 0;
  for (const int bytes : {8, 4, 2, 1})
    if (smoothest[bytes] < kUnrelated) size = bytes;
  for (auto& [key, stats] : readings) {
    const int bytes = SampleBytes(stats->reading.sample);
    const Reading& r = stats->reading;
    const bool misfit = stats->wrapped || stats->packed ||
                        (size != 0 && (!fits(*stats) || bytes != size)) ||
                        stats->along > 2 * smoothest[bytes] ||
                        (size == 0 && (r.sample != SampleType::U16 || r.bigEndian)) ||
                        (!IsFloat(r.sample) && floatFits[bytes]);
    stats->penalty = stats->packed ? kPartsOfWiderPenalty : misfit ? kMisfitTypePenalty : 0;
  }
}

// The mean difference between each probe's samples and those lag samples further on.
double Guesser::Difference(ReadingStats& stats, uint64_t lag) {
  const auto known = stats.difference.find(lag);
  if (known != stats.difference.end()) return known->second;
  const Reading& r = stats.reading;
  const uint64_t bytes = SampleBytes(r.sample);
  std::vector<double> later(kProbeBytes / bytes);
  double sum = 0;
  size_t pairs = 0;
  for (size_t k = 0; k < stats.probes.size(); ++k) {
    if (stats.probes[k].empty()) continue;
    const uint64_t start = probes.Starts()[k];
    const uint64_t at = start + (r.alignment + bytes - start % bytes) % bytes + lag * bytes;
    const uint8_t* p = probes.At(k, at, kProbeBytes);
    if (p == nullptr) continue;
    Decode(p, later.size(), r.sample, r.bigEndian, later.data());
    const auto [d, n] = AbsoluteDifference(stats.probes[k].data(), later.data(), later.size());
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
    if (part < kUnrelated && part <= whole * 1.25 + 0.02) return true;
  }
  return false;
}

// Up to kRowSamples samples from the middle of each of count rows of the candidate from
// first on (counted over all frames; row -1 is the header's last row's worth of bytes), in one
// read when the rows are close.
bool Guesser::ReadRows(const Candidate& c, int64_t first, int64_t count,
                       std::vector<std::vector<double>>& out) {
  const Shape& s = *c.shape;
  const Reading& r = c.stats->reading;
  const uint32_t samples = std::min(s.width, kRowSamples);
  const uint64_t rowBytes = uint64_t(s.width) * s.bytes;
  const uint64_t start = s.offset + (s.width - samples) / 2 * s.bytes;  // of row 0
  out.resize(size_t(count));
  std::vector<uint8_t> raw;
  const auto read = [&](int64_t row, uint64_t length) {
    raw.resize(length);
    const uint64_t at = uint64_t(int64_t(start) + row * int64_t(rowBytes));
    if (imaging_internal::ReadExactlyAt(fd, raw.data(), length, at)) return true;
    readFailed = true;
    return false;
  };
  const uint64_t span = uint64_t(count - 1) * rowBytes + samples * s.bytes;
  const bool together = span <= kRowsReadTogether;
  if (together && !read(first, span)) return false;
  for (int64_t i = 0; i < count; ++i) {
    if (!together && !read(first + i, samples * s.bytes)) return false;
    out[i].resize(samples);
    Decode(raw.data() + (together ? i * rowBytes : 0), samples, r.sample, r.bigEndian,
           out[i].data());
  }
  return true;
}

// Whether row is unlike the row before it while like the one after it: the start of an image.
// Where there are kBlockRows rows before it (a frame's start), the single rows need to differ
// less, but the means of blocks of that many rows on either side must differ as well: noise
// weighs less in them than a change of image, and an edge in the picture a few rows away
// does not make the single rows differ.
bool Guesser::StartsUnlike(const Candidate& c, Family& family, int64_t row) {
  const auto known = family.startsUnlike.find(row);
  if (known != family.startsUnlike.end()) return known->second;
  const double unit = c.stats->deviation > 0 ? c.stats->deviation : 1;
  const auto difference = [&](const std::vector<double>& a, const std::vector<double>& b) {
    const auto [d, n] = AbsoluteDifference(a.data(), b.data(), a.size());
    return n > 0 ? d / double(n) / unit : 0.0;
  };
  const auto startsUnlike = [&](const std::vector<double>& before, const std::vector<double>& at,
                                const std::vector<double>& after, double factor) {
    return difference(before, at) > factor * difference(at, after) + 0.01;
  };
  const int64_t block = row >= kBlockRows ? kBlockRows : 1;
  std::vector<std::vector<double>> rows;
  if (!ReadRows(c, row - 1, 3, rows)) return false;
  bool unlike = startsUnlike(rows[0], rows[1], rows[2], block > 1 ? 1.15 : 1.5);
  if (unlike && block > 1) {
    if (!ReadRows(c, row - block, 3 * block, rows)) return false;
    const auto mean = [&](int64_t first) {
      std::vector<double> m(rows[0].size());
      for (int64_t r = first; r < first + block; ++r)
        for (size_t i = 0; i < m.size(); ++i) m[i] += rows[r][i] / double(block);
      return m;
    };
    unlike = startsUnlike(mean(0), mean(block), mean(2 * block), 1.5);
  }
  if (readFailed) return false;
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
  if (!probes.Read(fd, size, first, longestLag + kProbeBytes + 8)) return false;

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
  // A family for each reading of each shape group (its shapes share their frame counts).
  std::vector<Family> families(allowed.frameCounts.size() * kReadingsPerSize);
  std::vector<Candidate> heap;
  for (const Shape& s : allowed.shapes) {
    const std::vector<ReadingStats*>& list = byAlignment[{s.bytes, uint32_t(s.offset % s.bytes)}];
    for (size_t k = 0; k < list.size(); ++k)
      if (!list[k]->excluded)
        heap.push_back({list[k]->penalty + s.penalty, &s, list[k],
                        &families[s.frameCounts * kReadingsPerSize + k]});
  }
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
    Family& family = *c.family;
    // The row difference is at least half that to the next row.
    if (!family.next) family.next = Difference(*c.stats, s.width);
    if (beyondWorst(c.bound + *family.next / 2)) continue;
    if (!family.rows) family.rows = RowDifference(*c.stats, s.width);
    if (s.offset != 0 && *family.rows >= kUnrelated) continue;
    double score = c.bound + *family.rows;
    if (beyondWorst(score)) continue;
    if (!family.penalty) {
      double penalty = 0;
      if (RowsArePacked(*c.stats, s.width)) penalty += kPackedRowsPenalty;
      if (StartsUnlike(c, family, 1)) penalty += kForeignRowPenalty;
      if (s.offset >= uint64_t(s.width) * s.bytes && !StartsUnlike(c, family, 0))
        penalty += kForeignRowPenalty;
      family.penalty = penalty;
    }
    score += *family.penalty;
    if (beyondWorst(score)) continue;
    // Any other frame count than the one shown costs at least kFramesPenalty, and a count
    // whose frames do not start unlike is not the one shown.
    if (s.frames > 1 && beyondWorst(score + kFramesPenalty) && !FramesShown(c, family, s.frames))
      continue;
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
  if (readFailed) return false;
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
