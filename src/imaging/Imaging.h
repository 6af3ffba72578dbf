// The imaging layer: everything between an image file and the 16-bit store, and between the
// store and a written file, shared by the window and the command-line tool so that both load
// and write the same bytes. No toolkit; paths are narrow (UTF-8) text as the system takes them.
//
// Loads report a LoadResult: a reason and, for the texts, the image size or the DICOM reader's
// cause. A failed load never changes the store it was given: the previous image stays whole
// (the new samples are read into memory of their own and handed over only when complete), so
// the peak memory of a load is the old image plus the new one (plus, for a DICOM file, the
// file's bytes and its decoded first frame, which the open file keeps).
//
// Threads: different stores may be loaded, converted and written on different threads at the
// same time. Nothing here throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RAWProcessor.h"

// ---- Load results ----

// Why a load failed. The comment gives the text LoadFailureText returns.
enum class LoadReason {
  Loaded,                // "" (no failure)
  NoSuchFile,            // "no such file" (also the end of a dangling symbolic link)
  IsFolder,              // "is a folder"
  NotRegularFile,        // "is not a regular file" (pipe, device, socket)
  PermissionDenied,      // "permission denied"
  SymlinkLoop,           // "too many levels of symbolic links"
  Empty,                 // "is empty"
  TooLarge,              // "is too large": 4 GiB or more
  NoWholeRow,            // "holds no whole row": fewer samples than the height asks for
  ReadError,             // "read error" (also a file that shrank while it was read)
  OutOfMemory,           // "not enough memory for an image of W x H"
  NotDicom,              // "is not a DICOM file"
  DicomRefused,          // the DICOM reader's own words, in `cause`: "holds no image (Basic
                         // Text SR)", "is a DICOMDIR, ...", "uses a transfer syntax that cannot
                         // be decoded: ...", "holds damaged compressed data: ...", "holds
                         // incomplete pixel data: ...", "not enough memory for an image of ..."
  Refused,               // any other format's own words, in `cause` ("is a colour TIFF", "fits
                         // no RAW layout: ...")
  Cancelled,             // "was cancelled": the task's TaskProgress was cancelled
};

struct LoadResult {
  // Not explicit: a bare reason is a result without size or cause.
  LoadResult(LoadReason why = LoadReason::Loaded) : reason(why) {}
  LoadReason reason;
  uint32_t width = 0;   // columns of the image read, or of the one that did not fit in memory
  uint32_t height = 0;  // rows, likewise
  std::string cause;    // the text of DicomRefused
  // Loaded, but the frame does not decode and is shown black instead: why (the DICOM reader's
  // text, e.g. "holds damaged compressed data: ... (frame 2 of 3)"); empty otherwise.
  std::string frameProblem;
  bool ok() const { return reason == LoadReason::Loaded; }
};

// A result of reason Refused with that cause.
LoadResult RefusedBecause(std::string cause);

// The cause of a failed load as the user reads it (the texts above); empty for Loaded.
std::string LoadFailureText(const LoadResult& result);

// Checks that path names a regular file we can read, without ever blocking: the path is
// examined first (stat), then opened non-blocking and examined again (fstat), so a named pipe
// or a device is refused before any read could wait on it. Gives Loaded and the file's size
// in bytes (size may be null), or NoSuchFile, IsFolder, NotRegularFile, PermissionDenied,
// SymlinkLoop or ReadError. The file is closed again.
LoadResult CheckImageFile(const std::string& path, uint64_t* size);

// The whole file, checked as CheckImageFile checks it, into bytes (replacing what it held).
// Loaded, or the reasons of CheckImageFile, Empty, TooLarge (4 GiB or more, or more than
// memory holds), ReadError (also a file that shrank while it was read) or Cancelled. The file
// is read in pieces of 4 MiB: progress (may be null) is told of the bytes read out of the
// size times progressParts (so that work after the read can have its share) after each, and
// asked for a cancel before the next.
class TaskProgress;
LoadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes,
                         TaskProgress* progress = nullptr, unsigned progressParts = 1);

// ---- Progress and cancel of long tasks ----

// Shared by a task (a load, a conversion, a write) and whoever watches it, on any threads: the
// task reports how far it is and polls for a cancel at least every few milliseconds of work
// (a decoder's single call excepted, see DicomFile::Open); the watcher reads the fraction and
// may cancel. A cancelled task ends with LoadReason::Cancelled (a writer: false, the target
// untouched and no temporary left; ExportRaw: RawExportOutcome::Cancelled; a conversion:
// false). Tasks take it as a pointer that may be null (no progress wanted, never cancelled).
class TaskProgress {
public:
  // done of total parts are complete (total 0 is treated as 1).
  void Report(uint64_t done, uint64_t total);
  // 0..1000, the latest report.
  uint32_t Permille() const { return permille.load(std::memory_order_relaxed); }
  void Cancel() { cancelled.store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return cancelled.load(std::memory_order_relaxed); }

private:
  std::atomic<uint32_t> permille{0};
  std::atomic<bool> cancelled{false};
};
// The two calls a task makes, safe on a null progress.
void ReportProgress(TaskProgress* progress, uint64_t done, uint64_t total);
bool IsCancelled(const TaskProgress* progress);

// ---- RAW import ----

constexpr uint32_t kDefaultRawHeight = 3072;  // the usual detector height

struct RawImportOptions {
  uint32_t height = kDefaultRawHeight;  // rows; 0 means kDefaultRawHeight
  bool bigEndian = false;               // 16-bit samples with the high byte first
  bool singleByte = false;              // one byte per sample (level 0..255)
};

// Reads a headerless RAW file into the store: 16-bit samples (an odd last byte is ignored) or
// single bytes, width = samples / height. On Loaded the store holds every sample, the
// remainder after the last whole row included, and the result gives width and height. Fails
// with the reasons of CheckImageFile, Empty, TooLarge (4 GiB or more), NoWholeRow, ReadError,
// OutOfMemory or Cancelled; the store is then unchanged. The file is read in pieces of 4 MiB,
// progress (may be null) told of the bytes read after each and asked for a cancel before the
// next.
LoadResult ImportRaw(const std::string& path, const RawImportOptions& options,
                     RAWProcessor& store, TaskProgress* progress = nullptr);

// ---- Sample types and RAW layouts ----

enum class SampleType { U8, U16, I16, U32, I32, F32, F64 };
// "u8", "u16", "i16", "u32", "i32", "f32", "f64": the command line's and info's names.
const char* SampleTypeName(SampleType type);
// The type of a name above; false, *type untouched, for any other text.
bool ParseSampleType(const std::string& name, SampleType* type);
// 1, 2, 2, 4, 4, 4, 8.
unsigned SampleBytes(SampleType type);

// How a headerless file lays out its samples: `offset` header bytes, then `frames` frames of
// width x height samples of one type, row by row, one frame after the other.
//
// With a width, every frame is exactly width x height samples; samples after the last whole
// frame are left over (counted in ImageFacts, named in the notes) and shown nowhere. Without
// one (width 0) and with one frame (or frames 0), the height field's rule holds: the width is
// the samples after the offset divided by the height, rounded down, and the remainder after
// the last whole row stays in the store (counted in the histogram, written by SaveToFile, not
// shown). Without a width and with frames above 1, the width is the samples divided by
// frames x height, and the samples after the last whole frame are left over.
struct RawLayout {
  uint32_t width = 0;                   // columns; 0: from the file's size, as above
  uint32_t height = kDefaultRawHeight;  // rows; 0 means kDefaultRawHeight
  uint64_t offset = 0;                  // header bytes skipped
  SampleType sample = SampleType::U16;
  bool bigEndian = false;
  uint32_t frames = 1;  // frames stored one after the other; 0: as many whole ones as there are
};

// True when every field is the same.
bool SameRawLayout(const RawLayout& a, const RawLayout& b);
// The columns the layout gives a file of size bytes: its width, or, for width 0, the samples
// after the offset divided by the height (0 when they do not fill one row).
uint32_t RawLayoutColumns(const RawLayout& layout, uint64_t size);
// The layout as the user reads it, for the given size of file: "640 x 512 u16", then
// " big-endian", " x 3 frames" and " after 512 header bytes" where they apply.
std::string RawLayoutText(const RawLayout& layout, uint64_t size);

// ---- RAW layout guess ----
// The layouts a headerless file's size allows, ranked by samples of its content. A layout
// fits when header + width x height x frames x sample size is the file size exactly, with
// sides of 32 to 16384 samples, neither more than 8 times the other, and a header of 0, 512,
// 1024, 2048, 4096 or 8192 bytes, or of what a frame of usual detector sides (256 .. 4343)
// leaves over, up to 64 KiB. Every sample type is tried, in both byte orders.
//
// The content decides between them. The right width puts each row above its neighbour, a
// wrong one shears the rows apart; a width a few samples off is caught by comparing rows 17
// apart as well. A wrong byte order or a sample type too wide or too narrow makes neighbouring
// samples jump or shows the bytes of wider samples apart; a float type needs finite values of
// measured size. Frames are counted when the first rows of every frame are unlike the last
// rows of the frame before; a header is guessed only when the rows after it are alike, and
// counts against a layout when its last row's worth of bytes continues the image or when the
// layout's first row is unlike its second. What the content cannot decide goes to the
// squarer shape, usual detector sides, fewer header bytes, fewer frames, then the type order
// U16, U8, I16, U32, I32, F32, F64 and little endian. Content without any likeness between
// neighbours (noise) is read as little-endian U16.
//
// Cost: about 4 MiB read at 32 places spread over the file (a file up to 8 MiB is read
// whole), plus a few hundred reads of rows where frames may start: about 10 ms for a 1 GiB
// file in the page cache, 35 ms from disk. The reads use pread: the file position is neither
// used nor changed. One call runs on the calling thread and keeps no state; the result
// depends only on the file's bytes.
struct RawLayoutGuess {
  RawLayout layout;  // width, height and frames as found, never 0
  // How unlike neighbouring rows are: the mean absolute difference of the sampled rows and
  // those 1 and 17 rows below (fewer where 17 rows exceed 128 KiB), divided by the samples'
  // mean absolute deviation (0: alike; 1.3 or more: unrelated), plus penalties: 2 for wider
  // samples read in parts (bytes of 16-bit samples read as 8-bit ones), 0.5 for another
  // sample type the content contradicts and for rows that are several image rows side by
  // side, 0.1 for a header read as a row or one that cuts into the image, and a few
  // hundredths each for an elongated or unusual shape, a header and a frame count other than
  // the one shown. Lower is better; scores of different files are not comparable.
  double score = 0;
};

// Up to maxCandidates layouts for the open file of size bytes, best first. Empty when the
// size fits no layout, when only layouts with a header fit and the content does not show
// rows (a file of noise), or when a read fails.
std::vector<RawLayoutGuess> GuessRawLayouts(int fd, uint64_t size, size_t maxCandidates = 8);

// The same for the file at path: Loaded with *guesses filled (empty as above), or the reasons
// of CheckImageFile, Empty or ReadError, *guesses then empty.
LoadResult GuessRawLayouts(const std::string& path, std::vector<RawLayoutGuess>* guesses,
                           size_t maxCandidates = 8);

// Why a file of size bytes has no guess: "fits no RAW layout: 1234567 bytes is no whole
// number of rows of any usual detector width".
std::string NoRawLayoutText(uint64_t size);

// The guess's verdict on the layout a RAW file of size bytes was opened with (the height
// field's, say), from the file's guesses (best first): true, with the best guess in *better,
// when it fits the content clearly better. That is when the best guess lays the file out
// otherwise (other columns, rows, frames, sample type or byte order: a header of another size
// alone does not count), shows rows itself (score below kLayoutShowsRows), and beats the given
// layout's own score by at least kLayoutClearlyBetter; a given layout the guesses do not list
// (one that leaves samples over, or ranks below them) counts as showing no rows. False when
// there are no guesses.
constexpr double kLayoutShowsRows = 0.6;
constexpr double kLayoutClearlyBetter = 0.3;
bool BetterRawLayout(const std::vector<RawLayoutGuess>& guesses, const RawLayout& given,
                     uint64_t size, RawLayoutGuess* better);

// A small picture of the first frame of the file at path as the layout lays it out: at most
// maxSide pixels a side with the frame's proportions (nearest samples), the sampled samples
// turned into levels by the rule below and the lowest to the highest level spread over the
// 256 grays (255 - gray when invert). Reads only the sampled rows, so a picture of any file
// takes milliseconds. Loaded with *out filled; the reasons of CheckImageFile, Empty or
// ReadError; or Refused with "the layout needs N bytes, the file holds M" when the first frame
// does not fit the file. *out is unchanged on a failure.
LoadResult PreviewRawLayout(const std::string& path, const RawLayout& layout, uint32_t maxSide,
                            bool invert, struct DisplayPicture* out);

// ---- What a level stands for ----

// The value in the file a level of the store stands for: value = offset + scale * level, in
// unit. Integer samples of a RAW or TIFF file are their own values (scale 1, offset 0);
// signed ones are shifted (offset = the lowest sample); float ones are spread linearly from
// their finite minimum to their maximum over the levels 0..65535; DICOM's modality values
// follow the rescale (DicomImage.h), or a table where the file gives one (a Modality LUT).
struct LevelMeaning {
  double scale = 1.0;
  double offset = 0.0;
  std::string unit;  // "HU", "" when the file names none
  // When present: the value of each level 0..65535 instead of offset + scale * level; a
  // fractional level lies on the straight line between its neighbours' values.
  std::shared_ptr<const std::vector<double>> table;
  // True when every level is its own value: no value is shown beside a level.
  bool LevelIsValue() const { return table == nullptr && scale == 1.0 && offset == 0.0 && unit.empty(); }
  double Value(double level) const;
  // The value with 6 significant digits and the unit when there is one: "-24 HU", "0.0125".
  std::string Text(double level) const;
};

// ---- What a pixel measures ----

// The size of one pixel, for measurements in millimetres. DICOM gives it as Pixel Spacing, or
// else as Imager Pixel Spacing divided by the Estimated Radiographic Magnification Factor; an
// Imager Pixel Spacing without that factor is the size at the detector, not at the object
// (atDetector, shown as "at the detector"). Other files give none unless the user does.
struct PixelSize {
  double xMm = 0.0;  // a column's width: the distance between neighbouring centres in a row
  double yMm = 0.0;  // a row's height
  bool atDetector = false;
  // Both sizes are positive: distances and areas can be given in millimetres.
  bool known() const { return xMm > 0.0 && yMm > 0.0; }
};

// ---- Samples to levels ----
// Samples of every type become the store's 16-bit levels by one rule, shared by RAW, TIFF and
// float DICOM data:
//   u8, u16, and any integer samples whose range lies within 0..65535: the level is the
//     sample (values are levels);
//   other integer samples (signed ones below 0, 32-bit ones above 65535): L = (s - base) >>
//     shift, base the lowest sample, shift the smallest that fits the range into 16 bits;
//   floating-point samples: L = round((v - low) * 65535 / (high - low)) over the finite low..high
//     (all 0 when low = high); NaN and infinite samples are level 0 and counted.

// The finite range of some samples, and how many were not finite.
struct SampleRange {
  double low = 0.0, high = 0.0;  // meaningful once `any`
  bool any = false;              // a finite sample has been seen
  uint64_t nonFinite = 0;
  void Add(const SampleRange& other);
};

// How a set of samples becomes levels (the rule above), fixed for an image.
struct LevelMapping {
  SampleType type = SampleType::U16;
  int64_t base = 0;    // integer samples: the sample of level 0
  unsigned shift = 0;  // integer samples: the bits dropped
  double low = 0.0;    // float samples: the value of level 0
  double step = 0.0;   // float samples: the value of one level (0 when low = high)
  // What a level stands for: the sample value it came from.
  LevelMeaning Meaning() const;
};

// The range of count samples of the type stored at bytes in the byte order, on the OpenMP
// team (the result does not depend on the thread count).
SampleRange ScanSamples(const uint8_t* bytes, size_t count, SampleType type, bool bigEndian);
// The mapping the rule above gives samples of that type and range.
LevelMapping MappingFor(SampleType type, const SampleRange& range);
// The levels of count samples into out, on the OpenMP team. out may be the bytes themselves
// for 2-byte types (each level is written over its own sample), never for other types.
void SamplesToLevels(const uint8_t* bytes, size_t count, SampleType type, bool bigEndian,
                     const LevelMapping& mapping, uint16_t* out);

// ---- The table of formats ----
// Every image file is opened through one row of the table: the window, its chooser and the
// command-line tool ask FindFormat and OpenImage, never a format's own functions.

class DicomImage;
struct DicomImageDescription;

// How an opened image asks to be shown right after its load.
struct ImageView {
  // Through `window` in threshold mode (DICOM); else at full range with the automatic window
  // of InitialLevelWindow (RAW, TIFF).
  bool windowed = false;
  LevelWindow window{};  // when windowed: the file's window, stamped
  // When windowed and the file's window is no straight line (DICOM's SIGMOID): the gray of
  // each level 0..65535, which the conversion takes instead of `window`; `window` is then
  // the linear window of the same centre and width, where a user's change starts from.
  std::shared_ptr<const std::vector<uint8_t>> grays;
  // The window's name as the file gives it (DICOM's Window Center & Width Explanation, or
  // "lookup table" for a VOI LUT Sequence); "" for none.
  std::string name;
  // Low levels white. When inverseFromSettings the window's INVERT setting decides instead
  // (RAW files, whose samples say nothing of it).
  bool inverse = false;
  bool inverseFromSettings = false;
};

// What a reading found out about the file, for info and the log.
struct ImageFacts {
  SampleType sample = SampleType::U16;  // as stored in the file
  bool bigEndian = false;
  uint64_t offset = 0;            // bytes before the first sample (RAW)
  bool guessed = false;           // the RAW layout was guessed, not given
  bool fromSidecar = false;       // the RAW layout came from the file's sidecar of our export
  uint64_t samplesLeftOver = 0;   // samples after the last whole frame (or row), not shown
  bool remainderKept = false;     // the left-over samples are the remainder after the last
                                  // whole row, held in the store (the height field's rule)
  uint64_t nonFiniteSamples = 0;  // NaN and infinite float samples, shown at level 0
  PixelSize pixelSize;            // what the file says of its pixel size; not known() when
                                  // it says nothing
};

// What the facts say of the samples left over, as one sentence without line end: "65 samples
// after the last whole row are not shown." (or "... whole frame ...", "1 sample ... is not
// shown."); "" when none are.
std::string LeftOverNote(const ImageFacts& facts);

// An image file opened for showing: its frames, each put into a store on request, how it
// asks to be shown and what its levels stand for. Keeps what it needs of the file (the bytes
// of a DICOM file, the open descriptor of a RAW one). Fixed for its life; one object must not
// be used from two threads at the same time.
class ImageSource {
public:
  virtual ~ImageSource() = default;
  virtual const struct ImageFormat& Format() const = 0;
  virtual uint32_t width() const = 0;   // columns of every frame
  virtual uint32_t height() const = 0;  // rows (a RAW file's given height)
  virtual uint32_t frames() const = 0;  // 1 or more
  // Puts the levels of frame index (0 .. frames() - 1) into the store in place of what it
  // held. Loaded, or the format's refusal of that frame, OutOfMemory, ReadError or Cancelled;
  // the store is then unchanged. progress may be null.
  virtual LoadResult LoadFrame(uint32_t index, RAWProcessor& store,
                               TaskProgress* progress) const = 0;
  virtual ImageView View() const = 0;
  // Every window the file offers, the first being View(); just that one unless the file
  // holds several (DICOM's Window Center and Width pairs).
  virtual std::vector<ImageView> Views() const { return {View()}; }
  virtual LevelMeaning Meaning() const = 0;
  virtual ImageFacts Facts() const = 0;
  // Log lines of the load, each ending in "\n" ("Colour image: shown as grey ...\n"); "" when
  // there is nothing to say.
  virtual std::string Notes() const = 0;
  // The DICOM reader's description for a DICOM file; null for every other format.
  virtual const DicomImageDescription* Dicom() const { return nullptr; }
};

// The layout a source's frames were read with: its sizes, and its facts' offset, sample type
// and byte order.
RawLayout LayoutOf(const ImageSource& source);

// What an open may use besides the path.
// A RAW file NAME with a sidecar NAME.xml of our RAW export (WriteRawWithSidecar) opens at the
// sidecar's scaled size, 16-bit little-endian without header, whatever the options say, when
// the sidecar is small, names the file (its last path part) and its size is the file's.
struct OpenOptions {
  RawLayout raw;            // how a RAW file is laid out, when it has no sidecar of ours
  bool guessRaw = false;    // a RAW file without sidecar gets the best layout of its content
                            // (the command line without --width and --height)
  unsigned threads = 0;     // what the decoders may use, 0 for every processor
  TaskProgress* progress = nullptr;  // may be null
};

struct ImageFormat {
  const char* name;          // "raw", "dicom", "tiff": info's kind
  const char* chooserLabel;  // "RAW Image", "DICOM", "TIFF"
  const char* patterns;      // the chooser's filter, "*.raw;*.img"
  // True when the file's first bytes (head, at most kSniffBytes of them) are of this format.
  bool (*claimsContent)(const uint8_t* head, size_t size);
  // True when the name is this format's (asked when no format claims the content).
  bool (*claimsName)(const std::string& path);
  // Opens path; null with *result (not null) saying why.
  std::unique_ptr<ImageSource> (*open)(const std::string& path, const OpenOptions& options,
                                       LoadResult* result);
  // The log line of a successful load, with %ld for the milliseconds.
  const char* loadTimeFormat;
  // A failed load shows the previous image afresh, at full range with a new automatic window
  // (RAW); otherwise it leaves the window as it was.
  bool failureShowsAfresh;
};

constexpr size_t kSniffBytes = 132;  // enough for DICOM's preamble and "DICM"

// Every format, in the order their contents and names are tested and the chooser lists them.
// RAW is the first row: it claims no content and no name, being what every other file is.
const std::vector<const ImageFormat*>& ImageFormats();
// The format of path: the first row that claims its content, else the first that claims its
// name, else RAW. The content is read without blocking; a file that cannot be read is judged
// by its name (its open then says why).
const ImageFormat& FindFormat(const std::string& path);
// FindFormat(path).open.
std::unique_ptr<ImageSource> OpenImage(const std::string& path, const OpenOptions& options,
                                       LoadResult* result);
// The chooser's filter over every row: "RAW Image\t*.raw;*.img\nDICOM\t*.dcm...".
std::string ChooserFilter();

// ---- DICOM import ----
// DICOM files of every transfer syntax the DICOM reader decodes (DicomImage.h): each frame's
// samples become the store's levels L = (s - base) >> shift, and a level stands for the
// modality value m(L) = slope * (L * 2^shift + base) + intercept. Float Pixel Data and Double
// Float Pixel Data become levels by the float rule of "Samples to levels" over the finite
// range of every frame, and a level stands for the float value (no rescale applies).

// A DICOM file opened for showing: the DICOM row's source. Its view is its own window (Window
// Center / Width converted to levels, or, when it gives none, the lowest to the highest level
// of all its frames), in threshold mode, inverted for MONOCHROME1 or a Presentation LUT Shape
// INVERSE (and once more when the rescale slope is negative, since higher levels then mean
// lower values). Its meaning is the modality value.
class DicomFile : public ImageSource {
public:
  ~DicomFile() override;
  DicomFile(const DicomFile&) = delete;
  DicomFile& operator=(const DicomFile&) = delete;

  const ImageFormat& Format() const override;
  uint32_t width() const override;
  uint32_t height() const override;
  uint32_t frames() const override;
  // Refusals: DicomRefused (damaged or incomplete data of that frame; the cause names the
  // frame), OutOfMemory, or Cancelled when progress was cancelled before the frame was begun.
  LoadResult LoadFrame(uint32_t index, RAWProcessor& store,
                       TaskProgress* progress = nullptr) const override;
  ImageView View() const override;
  std::vector<ImageView> Views() const override;
  LevelMeaning Meaning() const override;
  ImageFacts Facts() const override;
  std::string Notes() const override;
  const DicomImageDescription* Dicom() const override;
  // Colour pixels, whose levels are their luminance: the caller says that it shows them grey.
  bool colourShownAsGrey() const;

  // Reads and decodes path. Null with *result (not null) saying why: the reasons of
  // ReadWholeFile, NotDicom, DicomRefused or Cancelled. threads: what the decoders may use,
  // 0 for every processor. progress (may be null) goes from the bytes read (the first tenth)
  // to the frames decoded; a cancel is seen between pieces of the read and after each frame,
  // never inside one frame's decoding.
  static std::unique_ptr<DicomFile> Open(const std::string& path, LoadResult* result,
                                         unsigned threads = 0, TaskProgress* progress = nullptr);

private:
  explicit DicomFile(std::unique_ptr<DicomImage> image);
  // Float pixel data: the range of every frame fixes floatLevels and counts nonFinite.
  void ScanFloatSamples();
  // The view of window index of the description's windows (0: the file's first window, or
  // the level range without one).
  ImageView WindowView(size_t index) const;
  SampleType FloatType() const;
  bool BigEndianData() const;
  std::unique_ptr<DicomImage> image;
  LevelMapping floatLevels;  // float pixel data's levels and their meaning
  uint64_t nonFinite = 0;
  // The modality value of every level when a Modality LUT gives them, made once at the open.
  std::shared_ptr<const std::vector<double>> modalityTable;
};

// The whole import in one call: the first frame into the store and, in view (may be null), how
// the file asks to be shown. The result gives columns and rows; on a failure (the reasons of
// DicomFile::Open and LoadFrame) the store and view are unchanged. threads: what the
// decoders may use, 0 for every processor.
LoadResult ImportDicom(const std::string& path, RAWProcessor& store, ImageView* view,
                       unsigned threads = 0);

// ---- TIFF import ----
// The TIFF row (its name "tiff", chooser "TIFF\t*.tif;*.tiff") claims the content "II*\0",
// "MM\0*" and BigTIFF's "II+\0", "MM\0+", and else the names *.tif and *.tiff in any letter
// case. It reads through libtiff grey images (MinIsBlack or MinIsWhite, one sample per pixel)
// of 8- or 16-bit unsigned, 16-bit signed or 32-bit floating-point samples, in strips or tiles,
// classic or BigTIFF, either byte order, with every compression and predictor libtiff decodes.
// - Frames: the first page (IFD) and every later one of its size, sample type and photometric
//   interpretation, in file order; other pages (thumbnails, masks) are left out and counted in
//   the notes. A damaged later directory ends the pages.
// - Levels: the samples by the shared rule above, one mapping for all frames, so a signed or
//   float file is decoded once at its open for the range of every frame.
// - View: full range with the automatic window (not windowed), inverted for MinIsWhite; the
//   INVERT setting does not apply. Facts: the sample type, the file's byte order, offset 0, the
//   non-finite samples of all frames.
// - Refusals (Refused, the cause a text such as): "is not a TIFF file", "is a colour TIFF",
//   "is a palette TIFF", "is a 1-bit (black and white) TIFF", "is a grey TIFF of 2 samples per
//   pixel (...)", "is a TIFF of 12-bit unsigned samples: only ...", "uses TIFF compression N,
//   which cannot be decoded", "is a damaged TIFF: <libtiff's words>", "holds damaged image data
//   in strip 3 of 8: <libtiff's words>"; also Empty, TooLarge (2^31 samples or more),
//   OutOfMemory, Cancelled and the reasons of CheckImageFile. libtiff never prints.
// - Speed: the strips or tiles of a frame are decoded on up to OpenOptions::threads threads, each
//   through a libtiff handle of its own; 16-bit strips straight into the new samples.

// ---- Showing a loaded image ----

// The level window a load starts with: the store's automatic window with its low end at 0, or,
// when there is none, minLevel..maxLevel stamped with the tick count.
LevelWindow InitialLevelWindow(RAWProcessor& store);

// What the 8-bit picture of a store is made of.
struct GraySettings {
  bool windowed = false;  // through `window` (the threshold view) instead of the full range
  LevelWindow window{};   // used when windowed; a stamp of 0 converts nothing
  // When windowed: the gray of each level 0..65535 (ImageView::grays), used instead of window
  // when present.
  std::shared_ptr<const std::vector<uint8_t>> grays;
  bool invert = false;    // 255 - gray
};

// The settings a freshly loaded image is shown with: a RAW file at full range, inverted as
// the INVERT setting says (on by default); any image through its own view, invertSetting
// standing for the INVERT setting where the view leaves the inversion to it.
GraySettings RawGraySettings(bool invert);
GraySettings ShownGraySettings(const ImageView& view, bool invertSetting);

// One gray byte per held sample (row-major, the remainder included) into out, as the window
// shows the image at zoom 1: the windowed conversion (through the grays when given) or the
// full-range one of the 16-bit scale (RAWProcessor::GetWindowed8bit, GetLookedUp8bit,
// Get8bitDownscaled with kFullRangeScaled). False, out
// untouched, when the conversion gives nothing (no image; no window for a windowed one).
// Throws nothing: false as well when out cannot grow. progress (may be null) is told of the
// samples converted every 64 Mi samples and asked for a cancel each time: a cancelled
// conversion is false with out partly written.
bool ConvertToGray(RAWProcessor& store, const GraySettings& settings, std::vector<uint8_t>& out,
                   TaskProgress* progress = nullptr);

// ---- Writers ----
// Every writer goes through ReplaceFile (Platform.h): the target is replaced whole or left as
// it was, a symbolic link is written through, the old file's mode is kept, a read-only target
// or one that is not a regular file is refused. `why` (may be null) gets the cause of a
// failure.

// Fills rowCount packed rows of `width` gray bytes, starting at row firstRow, into out;
// false stops the write, which then fails.
using GrayStripSource = std::function<bool(uint32_t firstRow, uint32_t rowCount, uint8_t* out)>;
// Streams the picture to libpng strip by strip through the file-replacement routine: an 8-bit
// grayscale PNG, not interlaced, default compression. Strips come in order, top to bottom,
// each at most 1 MiB (at least one row). False for a width or height of 0 or above the PNG
// limit (2^31 - 1), or when the source or any write fails. progress (may be null) is told of
// the rows written after each strip and asked for a cancel before the next: a cancelled write
// is false with why "was cancelled".
bool WriteGrayPng(const std::string& path, uint32_t width, uint32_t height,
                  const GrayStripSource& strips, std::string* why /* may be null */,
                  TaskProgress* progress = nullptr);
// A strip source over pixels in memory: the first byte of every pixel of bytesPerPixel bytes,
// rows strideInBytes apart from firstRow on. The pixels must outlive the source.
GrayStripSource PixelStrips(const uint8_t* firstRow, uint32_t width, size_t strideInBytes,
                            uint32_t bytesPerPixel);

// Writes the store's samples as a headerless 16-bit little-endian RAW file at path, and its
// sidecar at path + ".xml" (UTF-8, CR LF line ends) recording the file name as written and
// both sizes: <file name="..."><sizes><source width= height= /><scaled width= height= />.
// Both files are written completely before either replaces anything, the sidecar last
// (ReplaceFilePair), so a RAW file never stands beside a sidecar of another size and a
// failure leaves both old files as they were. False, nothing written, for an empty store.
// progress (may be null) is told of the samples written every 32 Ki samples and asked for a
// cancel each time: a cancelled write is false with why "was cancelled".
bool WriteRawWithSidecar(const std::string& path, const RAWProcessor& samples,
                         uint32_t sourceWidth, uint32_t sourceHeight, std::string* why,
                         TaskProgress* progress = nullptr);

// The 16-bit kernel that stands for each resize method of the viewer's 8-bit rescaler
// (ResizeMethod numbers 0 box "Nearest", 1 bilinear, 2 bicubic, 3 Lanczos-3): the numbers
// differ between the two engines. Methods outside 0..3 give the box.
RawKernel RawKernelForResizeMethod(int method);

// The outcome of the RAW export and of the TIFF export.
enum class RawExportOutcome {
  Written,         // the file (both files of a RAW export) in place
  NothingToWrite,  // the store holds no samples or the size has a zero side: no file
  TooLarge,        // the resampled image cannot be held in memory: no file
  Failed,          // a write failed; both old files stay (why says how)
  Cancelled,       // progress was cancelled; both old files stay
};

// The RAW export of the window: the store's image resampled to width x height with the
// kernel of the resize method, its levels inverted when invertLevels (the window writes them
// inverted when its display is not), written by WriteRawWithSidecar with the store's own size
// as the source size. The store is not changed. progress (may be null): the resampling (one
// call, not interrupted: a fraction of a second for 15360 x 15360) is the first quarter, the
// write the rest; a cancel is seen before and after the resampling and during the write.
RawExportOutcome ExportRaw(RAWProcessor& source, uint32_t width, uint32_t height,
                           int resizeMethod, bool invertLevels, const std::string& path,
                           std::string* why, TaskProgress* progress = nullptr);

// Writes the store's width x height samples (a remainder after the last whole row is left
// out) as one 16-bit grey TIFF: MinIsBlack, little-endian, uncompressed in strips of about
// 256 KiB, which every reader takes and which is written as fast as the RAW file; BigTIFF
// only when a classic TIFF could not hold the samples. A known spacing becomes XResolution and
// YResolution in pixels per centimetre; an unknown one writes no resolution. False, nothing
// written, for an empty store.
bool WriteTiff16(const std::string& path, const RAWProcessor& samples,
                 const PixelSize& spacing, std::string* why);

// The TIFF export of the window: the samples of ExportRaw (resampled and inverted alike) in
// one file by WriteTiff16, no sidecar needed. sourceSpacing is the store's own; the file gets
// it scaled to the written size. progress (may be null) as for ExportRaw, but the file itself
// is written in one piece, without reports or a cancel.
RawExportOutcome ExportTiff(RAWProcessor& source, uint32_t width, uint32_t height,
                            int resizeMethod, bool invertLevels,
                            const PixelSize& sourceSpacing, const std::string& path,
                            std::string* why, TaskProgress* progress = nullptr);

// ---- The display picture ----

// The displayed length of one direction at a zoom: the single-precision product truncated
// toward zero, but never below one pixel for a shown zoom, so that a thin image does not
// vanish when zoomed out. 0 (no picture) for a length or product that does not fit an int, and
// for a zero, negative or NaN zoom. The viewer sizes its display image by it.
int DisplaySize(int size, float zoom);

// A gray picture: rows of width bytes, packed from the start of pixels (which may hold more
// bytes after the last row).
struct DisplayPicture {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The picture the viewer shows for a gray picture of width x height (packed rows at the start
// of gray, which is taken over) at the zoom with the resize method (ResizeKernel 0..4): at the
// source size the gray bytes themselves, at any other size the whole-image resample whose
// parts the viewer's tiles are. False, out unchanged, when a size is 0, gray is too short,
// DisplaySize gives 0 or the method is unknown. May throw std::bad_alloc (this one call does).
bool ZoomGray(std::vector<uint8_t>&& gray, uint32_t width, uint32_t height, float zoom,
              int resizeMethod, DisplayPicture* out);

// ---- Measurements ----
// Region statistics and line profiles on a store's image (its width x height levels; the
// remainder after the last whole row is not part of it), in the file's values: every level
// goes through the LevelMeaning the caller gives (modality values for DICOM, the float value
// for float files). The window and the command line call these same functions, so their
// numbers agree digit for digit. Definitions, so that every tool agrees:
//
// - Pixel (i, j), column i of row j, has its centre at (i, j).
// - A rectangle X,Y,W,H holds the pixels X..X+W-1 x Y..Y+H-1. An ellipse X,Y,W,H holds those
//   of its bounding rectangle whose centres satisfy ((i - cx)/(W/2))^2 + ((j - cy)/(H/2))^2
//   <= 1 with cx = X + (W - 1)/2, cy = Y + (H - 1)/2. Membership is decided exactly, in
//   integers ((2i - 2X - W + 1)^2 H^2 + (2j - 2Y - H + 1)^2 W^2 <= W^2 H^2), so that no pixel
//   on the rim depends on rounding.
// - A region reaching beyond the image is clipped: its statistics are those of its pixels
//   inside the image. The shape itself is not changed (an ellipse keeps its centre and axes).
//   A region with no pixel inside the image has no statistics.
// - N is the number of the region's pixels; mean, SD (with N - 1), min, max and median are of
//   their values; the median of an even count is the mean of the two middle values. The area
//   is N pixels, N x xMm x yMm square millimetres.
// - SNR = mean / SD. CNR = |mean1 - mean2| / SD2, region 2 being the background. The
//   normalised SNR of EN ISO 17636-2: SNRN = SNR x 88.6 um / SRb, SRb the basic spatial
//   resolution in micrometres.
// - A profile from P1 to P2 has n = round(|P2 - P1|) + 1 samples (halves rounded up) at
//   P1 + t (P2 - P1)/(n - 1), t = 0..n-1 (a line shorter than half a pixel: one sample, at
//   P1). Each sample is the mean of N bilinear values at the points spaced one pixel apart
//   along the line's normal, centred on the line (offsets k - (N - 1)/2, k = 0..N-1, N the
//   profile's width); a point outside the image is clamped to its border first. Sample t
//   lies t |P2 - P1| / (n - 1) pixels from P1, and as far in millimetres with each axis
//   scaled by its pixel size.
// - The FWHM of a profile is that of its highest peak (the first of its highest samples): the
//   distance between the points on either side where the profile falls to half height, half
//   height being midway between the peak and the baseline, the profile's lowest value. Each
//   point is interpolated linearly between the last sample above half height and the first
//   at or below it.
//
// Statistics cost one pass over the region's pixels on the OpenMP team (its levels are
// counted; every statistic comes from the counts, in exact integer sums), so the results do
// not depend on the number of threads.

enum class RoiShape { Rectangle, Ellipse };

// A region of interest (not "Region": the X11 headers the shell includes take that name).
struct Roi {
  RoiShape shape = RoiShape::Rectangle;
  int64_t x = 0, y = 0;            // the bounding rectangle's first column and row (X, Y)
  uint32_t width = 0, height = 0;  // W and H; a region of a zero side holds no pixel
};

// True when the region holds pixel (column, row), inside the image or not.
bool RoiHolds(const Roi& region, int64_t column, int64_t row);

struct RegionStats {
  uint64_t n = 0;  // pixels of the region inside the image
  double mean = 0.0, sd = 0.0, min = 0.0, max = 0.0, median = 0.0;  // sd: NaN when n is 1
  double areaPx = 0.0;
  double areaMm2 = 0.0;  // NaN when the pixel size is not known
  double snr = 0.0;      // mean / sd: infinite or NaN when sd is 0, NaN when n is 1
};

// The statistics of the region on the store's image. False, *out untouched, when the store
// holds no image or the region no pixel of it. The store's levels must not exceed its
// maxLevel, as after every load. May throw std::bad_alloc: the counts take up to 256 KiB per
// thread.
bool RoiStats(const RAWProcessor& store, const Roi& region, const LevelMeaning& meaning,
              const PixelSize& size, RegionStats* out);

// |region.mean - background.mean| / background.sd.
double Cnr(const RegionStats& region, const RegionStats& background);
constexpr double kSnrnReferenceUm = 88.6;
// snr x kSnrnReferenceUm / srbUm.
double NormalisedSnr(double snr, double srbUm);

struct ProfileLine {
  double x1 = 0.0, y1 = 0.0;  // P1, in pixels (centres at whole numbers)
  double x2 = 0.0, y2 = 0.0;  // P2
};

struct Profile {
  std::vector<double> values;  // the n samples, P1 first, in the file's values
  double lengthPx = 0.0;       // |P2 - P1|
  double lengthMm = 0.0;       // the same in millimetres; NaN when the pixel size is not known
  // How far sample t (or a point between samples) lies from P1: t x length / (n - 1), 0 for
  // a profile of one sample (NaN for a length not known). The product comes before the
  // division, so that the distances of a line of round length are round numbers.
  double DistancePx(double t) const { return Along(t, lengthPx); }
  double DistanceMm(double t) const { return Along(t, lengthMm); }

private:
  double Along(double t, double length) const {
    return values.size() > 1 ? t * length / double(values.size() - 1) : 0.0 * length;
  }
};

// The profile along the line, averaged over `width` pixels across it (N, at least 1). False,
// *out untouched, when the store holds no image, the line has no length or is not finite, or
// the width is 0. May throw std::bad_alloc for a line too long for memory.
bool LineProfile(const RAWProcessor& store, const ProfileLine& line, uint32_t width,
                 const LevelMeaning& meaning, const PixelSize& size, Profile* out);

// The FWHM of the values' highest peak, in samples (Profile's DistancePx and DistanceMm make
// it a distance). NaN when the values do not fall to half height on both sides of the peak
// (a peak at an end; a flat profile).
double PeakFwhm(const std::vector<double>& values);
