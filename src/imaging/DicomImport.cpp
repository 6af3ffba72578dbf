// The DICOM import: the file checked and read whole, handed to the DICOM image decoder, each
// frame's levels handed over to a store, the view the file asks for and the meaning of its
// levels; and the rule that sends a file to this route.
#include "Imaging.h"
#include "ImagingInternal.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <ctime>
#include <new>

#include "DicomImage.h"

namespace {

// The DICOM reader's failure as a load result.
LoadResult Refused(const DicomFailure& why) {
  LoadResult result;
  if (why.kind == DicomFailureKind::kNotDicom) {
    result.reason = LoadReason::NotDicom;
  } else if (why.kind == DicomFailureKind::kCancelled) {
    result.reason = LoadReason::Cancelled;
  } else {
    result.reason = LoadReason::DicomRefused;
    result.cause = why.text;
  }
  return result;
}

// Pixel Spacing when it gives both sizes, else Imager Pixel Spacing, at the object when the
// magnification is known.
PixelSize PixelSizeOf(const DicomImageDescription& d) {
  // Zero, negative, infinite and NaN sizes count as absent.
  const auto usable = [](double mm) { return std::isfinite(mm) && mm > 0.0; };
  PixelSize size;
  if (usable(d.spacingRow) && usable(d.spacingColumn)) {
    // Row spacing is the distance between rows, hence the vertical size.
    size.xMm = d.spacingColumn;
    size.yMm = d.spacingRow;
  } else if (usable(d.imagerSpacingRow) && usable(d.imagerSpacingColumn)) {
    // At magnification 2 a detector spacing of 0.2 mm is 0.1 mm at the object. Without a usable
    // magnification it stays undivided and is marked as measured at the detector.
    size.atDetector = !usable(d.magnification);
    const double magnification = size.atDetector ? 1.0 : d.magnification;
    size.xMm = d.imagerSpacingColumn / magnification;
    size.yMm = d.imagerSpacingRow / magnification;
  }
  return size;
}

}  // namespace

// decoded must not be null: the accessors use image unchecked.
DicomFile::DicomFile(std::unique_ptr<DicomImage> decoded) : image(std::move(decoded)) {}

DicomFile::~DicomFile() = default;

const ImageFormat& DicomFile::Format() const { return imaging_internal::kDicomFormat; }

const DicomImageDescription* DicomFile::Dicom() const { return &image->Description(); }

uint32_t DicomFile::width() const { return image->Description().columns; }

uint32_t DicomFile::height() const { return image->Description().rows; }

uint32_t DicomFile::frames() const { return image->Description().frames; }

bool DicomFile::colourShownAsGrey() const { return image->Description().colourShownAsGrey; }

// Tells the type only when floatBits is not 0. For integer images it answers F32, so callers must
// settle that first.
SampleType DicomFile::FloatType() const {
  return image->Description().floatBits == 64 ? SampleType::F64 : SampleType::F32;
}

bool DicomFile::BigEndianData() const {
  // The UID of Explicit VR Big Endian; every other syntax is taken as little-endian.
  return image->Description().transferSyntaxUid == "1.2.840.10008.1.2.2";
}

// Gathers the range over the frames before choosing a single mapping, so that equal values get
// equal levels in every frame. Open calls it before handing out the file, because LoadFrame,
// Meaning and WindowView read floatLevels. The loop ends at the first index FrameSamples refuses.
void DicomFile::ScanFloatSamples() {
  const DicomImageDescription& d = image->Description();
  SampleRange range;
  const uint8_t* samples = nullptr;
  for (uint32_t index = 0; image->FrameSamples(index, &samples); ++index)
    range.Add(ScanSamples(samples, size_t(d.rows) * d.columns, FloatType(), BigEndianData()));
  floatLevels = MappingFor(FloatType(), range);
  nonFinite = range.nonFinite;
}

// Picks what a level stands for: the float mapping, else the modality table, else the linear
// rescale. With modalityIsLevel set and no table, the meaning stays as constructed.
LevelMeaning DicomFile::Meaning() const {
  const DicomImageDescription& d = image->Description();
  if (d.floatBits != 0) return floatLevels.Meaning();
  LevelMeaning meaning;
  if (modalityTable != nullptr) {
    meaning.table = modalityTable;
    meaning.unit = d.modalityUnit;
  } else if (!d.modalityIsLevel) {
    // Undoes the level rule, then applies slope and intercept. With slope 2, intercept -100, base
    // 10 and shift 1, scale is 4 and offset -80: level 5 stands for stored value 5 * 2 + 10 = 20,
    // and both 2 * 20 - 100 and 4 * 5 - 80 give -60.
    meaning.scale = std::ldexp(d.slope, static_cast<int>(d.shift));
    meaning.offset = d.slope * static_cast<double>(d.base) + d.intercept;
    meaning.unit = d.modalityUnit;
  }
  return meaning;
}

ImageFacts DicomFile::Facts() const {
  const DicomImageDescription& d = image->Description();
  ImageFacts facts;
  facts.sample = d.floatBits != 0      ? FloatType()
                 : d.bitsAllocated <= 8 ? SampleType::U8
                 : d.bitsAllocated <= 16 ? (d.signedSamples ? SampleType::I16 : SampleType::U16)
                                         : (d.signedSamples ? SampleType::I32 : SampleType::U32);
  facts.bigEndian = BigEndianData();
  facts.nonFiniteSamples = nonFinite;
  facts.pixelSize = PixelSizeOf(d);
  return facts;
}

std::string DicomFile::Notes() const {
  std::string notes;
  if (colourShownAsGrey()) notes += "Colour image: shown as grey (its luminance).\n";
  const DicomImageDescription& d = image->Description();
  if (d.damagedFrames != 0)
    notes += "Frames that do not decode: " + std::to_string(d.damagedFrames) + " of " + std::to_string(d.frames) +
             ", each shown black.\n";
  if (d.zeroFrames != 0)
    notes += d.frames == 1 ? std::string("The compressed image decoded to zeros only (shown black).\n")
                           : "Frames that decoded to zeros only: " + std::to_string(d.zeroFrames) + " of " +
                                 std::to_string(d.frames) + " (shown black).\n";
  if (nonFinite != 0) notes += imaging_internal::NonFiniteNote(nonFinite);
  if (frames() > 1) notes += imaging_internal::FramesNote(frames());
  return notes;
}

// Fills store through AdoptFrame, which takes the step that writes the levels as a callback.
// Frames that offer raw samples are mapped here with floatLevels; the others get their levels from
// FrameLevels.
LoadResult DicomFile::LoadFrame(uint32_t index, RAWProcessor& store,
                                TaskProgress* progress) const {
  if (IsCancelled(progress)) return {LoadReason::Cancelled};
  const size_t count = size_t(width()) * height();
  return imaging_internal::AdoptFrame(store, count, width(), height(), [&](uint16_t* levels) {
    LoadResult result;
    DicomFailure why;
    const uint8_t* samples = nullptr;
    if (image->FrameSamples(index, &samples)) {
      SamplesToLevels(samples, count, FloatType(), BigEndianData(), floatLevels, levels);
    } else if (!image->FrameLevels(index, levels, &why)) {
      return Refused(why);
    }
    // A damaged frame still counts as loaded: FrameLevels has returned true, and the text in why
    // goes along as frameProblem.
    if (why.kind == DicomFailureKind::kDamagedFrame) result.frameProblem = why.text;
    return result;
  });
}

ImageView DicomFile::View() const { return WindowView(0); }

std::vector<ImageView> DicomFile::Views() const {
  const DicomImageDescription& d = image->Description();
  std::vector<ImageView> views{View()};
  // Float samples' levels follow their values, not the rule the other windows' ends take.
  for (size_t i = 1; d.floatBits == 0 && i < d.windows.size(); ++i) views.push_back(WindowView(i));
  return views;
}

// Chooses the window's ends in steps, later ones winning: the image's default window or its full
// level range, then the window at index, then, for floats, ends worked out from centre and width.
// An index beyond the list therefore still gives a view.
ImageView DicomFile::WindowView(size_t index) const {
  const DicomImageDescription& d = image->Description();
  ImageView view;
  view.windowed = true;
  // Any stamp but 0 marks the window as set.
  view.window.stamp = std::max<uint32_t>(static_cast<uint32_t>(std::time(nullptr)), 1);
  uint16_t low = d.hasWindow ? d.windowLow : d.lowestLevel;
  uint16_t high = d.hasWindow ? d.windowHigh : d.highestLevel;
  if (index < d.windows.size()) {
    low = d.windows[index].low;
    high = d.windows[index].high;
    view.name = d.windows[index].explanation;
  }
  if (index == 0 && d.hasVoiLut) view.name = "lookup table";
  if (d.floatBits != 0 && d.hasWindow) {
    // The window of float values, centre and width taken exactly, on the levels they map to.
    const auto level = [this](double value) {
      // With low 0 and step 0.5, centre 100 and width 50 have their ends at 75 and 125, which are
      // levels 150 and 250. A step of 0 cannot be divided by, so each value then maps to level 0.
      const double at = floatLevels.step > 0 ? (value - floatLevels.low) / floatLevels.step : 0;
      // Clamped before the cast, because converting a double outside the range of uint16_t is
      // undefined.
      return static_cast<uint16_t>(std::clamp(std::floor(at + 0.5), 0.0, 65535.0));
    };
    low = level(d.windowCenter - d.windowWidth / 2);
    high = level(d.windowCenter + d.windowWidth / 2);
  }
  // A window of one level (a flat image, or a width that rounds to nothing) still separates
  // the levels below it from those above instead of showing every level black.
  if (high <= low) {
    // A window of 300..300 becomes 300..301; 65535..65535 has no level above it and becomes
    // 65534..65535.
    if (low < UINT16_MAX) {
      high = static_cast<uint16_t>(low + 1);
    } else {
      low = UINT16_MAX - 1;
    }
  }
  view.window.low = low;
  view.window.high = high;
  view.inverse = d.showInverted;
  std::vector<uint8_t> grays;
  // Shared and const, so copies of the view use one table. The pointer is not set here when
  // WindowGrays returns false.
  if (image->WindowGrays(&grays, index)) view.grays = std::make_shared<const std::vector<uint8_t>>(std::move(grays));
  return view;
}

// Returns null on failure, with the reason in result; running out of memory at any step is
// reported as TooLarge. The float scan and the modality table need the decoded image, and both are
// finished before the caller gets the file.
std::unique_ptr<DicomFile> DicomFile::Open(const std::string& path, LoadResult* result,
                                           unsigned threads, TaskProgress* progress) {
  try {
    // The reading is the first tenth of the progress, the decoding of the frames the rest.
    constexpr unsigned kParts = 10;
    std::vector<uint8_t> bytes;
    *result = ReadWholeFile(path, &bytes, progress, kParts);
    if (!result->ok()) return nullptr;
    // Taken now, because bytes is moved into the decoder below.
    const uint64_t size = bytes.size();
    const uint64_t total = size * kParts;
    const auto decodedFrames = [progress, size, total](uint32_t done, uint32_t frames) {
      // For a 1000-byte file total is 10000, so 5 of 10 frames report 1000 + 9000 * 5 / 10 = 5500.
      ReportProgress(progress, size + (total - size) * done / frames, total);
      return !IsCancelled(progress);
    };
    DicomFailure why;
    std::unique_ptr<DicomImage> decoded =
        DicomImage::Open(std::move(bytes), &why, threads, decodedFrames);
    if (decoded == nullptr) {
      *result = Refused(why);
      return nullptr;
    }
    std::unique_ptr<DicomFile> opened(new DicomFile(std::move(decoded)));
    if (opened->image->Description().floatBits != 0) opened->ScanFloatSamples();
    if (opened->image->Description().hasModalityLut) {
      auto table = std::make_shared<std::vector<double>>(65536);
      // Counts in 32 bits, as a uint16_t would wrap from 65535 to 0 and never reach the end.
      for (uint32_t level = 0; level < table->size(); ++level)
        (*table)[level] = opened->image->ModalityValue(uint16_t(level));
      opened->modalityTable = std::move(table);
    }
    return opened;
  } catch (const std::bad_alloc&) {
    *result = {LoadReason::TooLarge};
    return nullptr;
  }
}

// Loads the first frame alone and, once that has succeeded, gives its default view; on failure
// *view is left untouched.
LoadResult ImportDicom(const std::string& path, RAWProcessor& store, ImageView* view,
                       unsigned threads) {
  LoadResult result;
  const std::unique_ptr<DicomFile> file = DicomFile::Open(path, &result, threads);
  if (file == nullptr) return result;
  result = file->LoadFrame(0, store);
  if (result.ok() && view != nullptr) *view = file->View();
  return result;
}

namespace {

bool ClaimsDicomContent(const uint8_t* head, size_t size) { return LooksLikeDicom(head, size); }

// The name rule of the route: ".dcm" or ".DCM" anywhere in it.
bool ClaimsDicomName(const std::string& path) {
  // Only these two spellings match: "scan.dcm.bak" does, "scan.Dcm" does not.
  return path.find(".dcm") != std::string::npos || path.find(".DCM") != std::string::npos;
}

std::unique_ptr<ImageSource> OpenDicom(const std::string& path, const OpenOptions& options,
                                       LoadResult* result) {
  return DicomFile::Open(path, result, options.threads, options.progress);
}

}  // namespace

// DicomFile::Format returns a reference to this object, so it has to keep static lifetime.
const ImageFormat imaging_internal::kDicomFormat = {
    "dicom", "DICOM", "*.dcm", ClaimsDicomContent, ClaimsDicomName, OpenDicom,
    "Load DCM time took %ld ms.\n\n", false,
};
