// The table of formats and what every row shares: the choice of a file's format, the
// chooser's filter, sample types, level meanings and task progress.
#include "Imaging.h"
#include "ImagingInternal.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace {

// Gathers the lookups and small helpers that the format rows and their callers share. To open an
// image, FindFormat reads the head of the file and asks the rows of ImageFormats in order for a
// claim, first on content and then on name; OpenImage then calls the chosen row's open. AdoptFrame
// is the shared way into a store: levels are built in a buffer of their own and handed over only
// when filled. The sample type functions read one constant table.
struct SampleTypeRow {
  SampleType type;
  const char* name;
  unsigned bytes;
};

constexpr SampleTypeRow kSampleTypes[] = {
    {SampleType::U8, "u8", 1},  {SampleType::U16, "u16", 2}, {SampleType::I16, "i16", 2},
    {SampleType::U32, "u32", 4}, {SampleType::I32, "i32", 4}, {SampleType::F32, "f32", 4},
    {SampleType::F64, "f64", 8},
};

const SampleTypeRow& RowOf(SampleType type) {
  for (const SampleTypeRow& row : kSampleTypes)
    if (row.type == type) return row;
  // A value without a row is treated as u16, so the returned reference is valid for any input.
  return kSampleTypes[1];
}

}  // namespace

void TaskProgress::Report(uint64_t done, uint64_t total) {
  if (total == 0) total = 1;
  // Capping done keeps the stored figure within 0..1000: a report of 5 of 4 parts is stored as
  // 1000, one of 1 of 4 as 250.
  done = std::min(done, total);
  permille.store(static_cast<uint32_t>(done * 1000 / total), std::memory_order_relaxed);
}

void ReportProgress(TaskProgress* progress, uint64_t done, uint64_t total) {
  if (progress != nullptr) progress->Report(done, total);
}

bool IsCancelled(const TaskProgress* progress) {
  return progress != nullptr && progress->Cancelled();
}

const char* SampleTypeName(SampleType type) { return RowOf(type).name; }

unsigned SampleBytes(SampleType type) { return RowOf(type).bytes; }

bool ParseSampleType(const std::string& name, SampleType* type) {
  for (const SampleTypeRow& row : kSampleTypes) {
    if (name == row.name) {
      *type = row.type;
      return true;
    }
  }
  return false;
}

double LevelMeaning::Value(double level) const {
  // A table without exactly one entry per 16-bit level is ignored and the linear rule applies, so
  // the indexing below stays within bounds.
  if (table == nullptr || table->size() != 65536) return offset + scale * level;
  const double at = std::clamp(level, 0.0, 65535.0);
  const size_t below = static_cast<size_t>(at);
  // At level 65535 both neighbours are the last entry. Level 10.25 gives entry 10 plus a quarter
  // of the step to entry 11.
  const size_t above = std::min<size_t>(below + 1, 65535);
  return (*table)[below] + ((*table)[above] - (*table)[below]) * (at - static_cast<double>(below));
}

std::string LevelMeaning::Text(double level) const {
  // Adding 0 turns a negative zero into a plain one.
  const double value = Value(level) + 0.0;
  char number[32];
  std::snprintf(number, sizeof number, "%.6g", value);
  return unit.empty() ? std::string(number) : std::string(number) + " " + unit;
}

std::string LeftOverNote(const ImageFacts& facts) {
  if (facts.samplesLeftOver == 0) return "";
  const bool one = facts.samplesLeftOver == 1;
  return std::to_string(facts.samplesLeftOver) + (one ? " sample" : " samples") +
         " after the last whole " + (facts.remainderKept ? "row" : "frame") +
         (one ? " is" : " are") + " not shown.";
}

std::string imaging_internal::FramesNote(uint32_t frames) {
  return std::to_string(frames) + " frames: Page Down / Page Up step through them.\n";
}

std::string imaging_internal::NonFiniteNote(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " sample is" : " samples are") +
         " not finite (NaN or infinite): shown at level 0.\n";
}

LoadResult RefusedBecause(std::string cause) {
  LoadResult result(LoadReason::Refused);
  result.cause = std::move(cause);
  return result;
}

LoadResult imaging_internal::AdoptFrame(RAWProcessor& store, size_t count, uint32_t width,
                                        uint32_t height,
                                        const std::function<LoadResult(uint16_t*)>& fill) {
  LoadResult result;
  try {
    SampleBuffer levels(count);  // fill writes every level
    result = fill(levels.data());
    // The store is touched only after fill has succeeded; when fill fails or memory runs out, the
    // buffer is freed here and the previous image stays.
    if (result.ok() && !store.AdoptSamples(std::move(levels), height))
      result.reason = LoadReason::OutOfMemory;
  } catch (const std::bad_alloc&) {
    result.reason = LoadReason::OutOfMemory;
  }
  // Set on failure too, because the out-of-memory text names the size that did not fit. This also
  // overwrites any size that fill put in its result.
  result.width = width;
  result.height = height;
  return result;
}

const std::vector<const ImageFormat*>& ImageFormats() {
  // Built once, on the first call. The order matters: when two rows would claim the same file, the
  // earlier one gets it.
  static const std::vector<const ImageFormat*> table = {
      &imaging_internal::kRawFormat,
      &imaging_internal::kDicomFormat,
      &imaging_internal::kTiffFormat,
  };
  return table;
}

const ImageFormat& FindFormat(const std::string& path) {
  uint8_t head[kSniffBytes];
  size_t got = 0;
  imaging_internal::FileHandle file;
  uint64_t size = 0;
  if (imaging_internal::OpenImageFile(path, &file, &size).ok()) {
    got = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
    // A head that was not read in full is dropped, so a failed read, like an empty file or a
    // failed open, leaves the decision to the name.
    if (!imaging_internal::ReadExactly(file.fd(), head, got)) got = 0;
  }
  const std::vector<const ImageFormat*>& formats = ImageFormats();
  if (got > 0) {
    for (const ImageFormat* format : formats)
      if (format->claimsContent(head, got)) return *format;
  }
  for (const ImageFormat* format : formats)
    if (format->claimsName(path)) return *format;
  return imaging_internal::kRawFormat;
}

std::unique_ptr<ImageSource> OpenImage(const std::string& path, const OpenOptions& options,
                                       LoadResult* result) {
  return FindFormat(path).open(path, options, result);
}

std::string ChooserFilter() {
  std::string filter;
  for (const ImageFormat* format : ImageFormats()) {
    // The line break goes before each row but the first, so the filter has no trailing empty
    // entry.
    if (!filter.empty()) filter += '\n';
    filter += std::string(format->chooserLabel) + '\t' + format->patterns;
  }
  return filter;
}
