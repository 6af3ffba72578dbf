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
};

struct LoadResult {
  // Not explicit: a bare reason is a result without size or cause.
  LoadResult(LoadReason why = LoadReason::Loaded) : reason(why) {}
  LoadReason reason;
  uint32_t width = 0;   // columns of the image read, or of the one that did not fit in memory
  uint32_t height = 0;  // rows, likewise
  std::string cause;    // the text of DicomRefused
  bool ok() const { return reason == LoadReason::Loaded; }
};

// The cause of a failed load as the user reads it (the texts above); empty for Loaded.
std::string LoadFailureText(const LoadResult& result);

// Checks that path names a regular file we can read, without ever blocking: the path is
// examined first (stat), then opened non-blocking and examined again (fstat), so a named pipe
// or a device is refused before any read could wait on it. Gives Loaded and the file's size
// in bytes (size may be null), or NoSuchFile, IsFolder, NotRegularFile, PermissionDenied,
// SymlinkLoop or ReadError. The file is closed again.
LoadResult CheckImageFile(const std::string& path, uint64_t* size);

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
// with the reasons of CheckImageFile, Empty, TooLarge (4 GiB or more), NoWholeRow, ReadError
// or OutOfMemory; the store is then unchanged.
LoadResult ImportRaw(const std::string& path, const RawImportOptions& options,
                     RAWProcessor& store);

// ---- Sample types and RAW layouts ----

enum class SampleType { U8, U16, I16, U32, I32, F32, F64 };

struct RawLayout {
  uint32_t width = 0;   // 0: the samples after the offset divided by the height, rounded down
  uint32_t height = kDefaultRawHeight;  // rows; 0 means kDefaultRawHeight
  uint64_t offset = 0;                  // header bytes skipped
  SampleType sample = SampleType::U16;
  bool bigEndian = false;
  uint32_t frames = 1;
};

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
  // mean absolute deviation (0: alike; 1.3 or more: unrelated), plus penalties: 0.5 for a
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

// ---- DICOM import ----
// DICOM files of every transfer syntax the DICOM reader decodes (DicomImage.h): each frame's
// samples become the store's levels L = (s - base) >> shift, and a level stands for the
// modality value m(L) = slope * (L * 2^shift + base) + intercept.

// How the file asks to be shown.
struct DicomView {
  // The file's window (Window Center / Width, converted to levels), or, when it gives none,
  // the lowest to the highest level of all its frames; stamped with the calendar time.
  LevelWindow window{};
  // Low levels white: MONOCHROME1 or a Presentation LUT Shape INVERSE (and once more when the
  // rescale slope is negative, since higher levels then mean lower values).
  bool inverse = false;
};

class DicomImage;

// A DICOM file opened for showing: its frames, decoded one at a time into a store, the view it
// asks for and the meaning of its levels. The file's bytes stay with it. Independent of any
// store; one object must not be used from two threads at the same time.
class DicomFile {
public:
  ~DicomFile();
  DicomFile(const DicomFile&) = delete;
  DicomFile& operator=(const DicomFile&) = delete;

  uint32_t width() const;   // columns of every frame
  uint32_t height() const;  // rows
  uint32_t frames() const;  // 1 or more
  // Colour pixels, whose levels are their luminance: the caller says that it shows them grey.
  bool colourShownAsGrey() const;

  // Puts the levels of frame index (0 .. frames() - 1) into the store in place of what it
  // held. Loaded, or DicomRefused (damaged or incomplete data of that frame; the cause names
  // the frame) or OutOfMemory; the store is then unchanged.
  LoadResult LoadFrame(uint32_t index, RAWProcessor& store) const;
  DicomView View() const;

  // True when every level is its own modality value (m(L) = L): no value is shown beside it.
  bool LevelIsValue() const;
  // m(level) with 6 significant digits and the unit when there is one: "-24 HU", "0.0125".
  std::string ValueText(uint16_t level) const;

  // Reads and decodes path. Null with *result (not null) saying why: the reasons of
  // CheckImageFile, Empty, TooLarge (4 GiB or more), NotDicom or DicomRefused. threads: what
  // the decoders may use, 0 for every processor.
  static std::unique_ptr<DicomFile> Open(const std::string& path, LoadResult* result,
                                         unsigned threads = 0);

private:
  explicit DicomFile(std::unique_ptr<DicomImage> image);
  std::unique_ptr<DicomImage> image;
};

// The whole import in one call: the first frame into the store and, in view (may be null), how
// the file asks to be shown. The result gives columns and rows; on a failure (the reasons of
// DicomFile::Open and LoadFrame) the store and view are unchanged.
LoadResult ImportDicom(const std::string& path, RAWProcessor& store, DicomView* view);

// True when path goes to the DICOM reader rather than the RAW one: its name contains ".dcm" or
// ".DCM", or its first bytes look like DICOM (LooksLikeDicom). The content is read without
// blocking; a file that cannot be read is not DICOM (its RAW load then says why).
bool TakesDicomRoute(const std::string& path);

// ---- Showing a loaded image ----

// The level window a load starts with: the store's automatic window with its low end at 0, or,
// when there is none, minLevel..maxLevel stamped with the tick count.
LevelWindow InitialLevelWindow(RAWProcessor& store);

// What the 8-bit picture of a store is made of.
struct GraySettings {
  bool windowed = false;  // through `window` (the threshold view) instead of the full range
  LevelWindow window{};   // used when windowed; a stamp of 0 converts nothing
  bool invert = false;    // 255 - gray
};

// The settings a freshly loaded image is shown with: a RAW file at full range, inverted as
// the INVERT setting says (on by default); a DICOM file through its own view.
GraySettings RawGraySettings(bool invert);
GraySettings DicomGraySettings(const DicomView& view);

// One gray byte per held sample (row-major, the remainder included) into out, as the window
// shows the image at zoom 1: the windowed conversion or the full-range one of the 16-bit
// scale (RAWProcessor::GetWindowed8bit, Get8bitDownscaled with kFullRangeScaled). False, out
// untouched, when the conversion gives nothing (no image; no window for a windowed one).
// Throws nothing: false as well when out cannot grow.
bool ConvertToGray(RAWProcessor& store, const GraySettings& settings, std::vector<uint8_t>& out);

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
// limit (2^31 - 1), or when the source or any write fails.
bool WriteGrayPng(const std::string& path, uint32_t width, uint32_t height,
                  const GrayStripSource& strips, std::string* why /* may be null */);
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
bool WriteRawWithSidecar(const std::string& path, const RAWProcessor& samples,
                         uint32_t sourceWidth, uint32_t sourceHeight, std::string* why);

// The 16-bit kernel that stands for each resize method of the viewer's 8-bit rescaler
// (ResizeMethod numbers 0 box "Nearest", 1 bilinear, 2 bicubic, 3 Lanczos-3): the numbers
// differ between the two engines. Methods outside 0..3 give the box.
RawKernel RawKernelForResizeMethod(int method);

enum class RawExportOutcome {
  Written,         // both files are in place
  NothingToWrite,  // the store holds no samples or the size has a zero side: no file
  TooLarge,        // the resampled image cannot be held in memory: no file
  Failed,          // a write failed; both old files stay (why says how)
};

// The RAW export of the window: the store's image resampled to width x height with the
// kernel of the resize method, its levels inverted when invertLevels (the window writes them
// inverted when its display is not), written by WriteRawWithSidecar with the store's own size
// as the source size. The store is not changed.
RawExportOutcome ExportRaw(RAWProcessor& source, uint32_t width, uint32_t height,
                           int resizeMethod, bool invertLevels, const std::string& path,
                           std::string* why);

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
