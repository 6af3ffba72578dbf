// DICOM images as 16-bit levels: the one entry point for showing the picture of a DICOM file.
//
// The caller reads the whole file (refusing folders and other non-regular files itself) and
// hands the bytes to DicomImage::Open, which reads the data set in its transfer syntax (implicit
// or explicit VR little endian, explicit VR big endian, deflated; a file without preamble or meta
// group has its VR style and byte order detected from its first elements), finds the frames of
// native or encapsulated pixel data, decodes them through the decoder table (one decoder per
// family of transfer syntaxes; the caller never looks at UIDs) and brings the samples to levels:
//
//   s  the stored sample: Bits Stored bits from High Bit down, sign-extended when Pixel
//      Representation is 1 (bits above High Bit, such as overlays, never show); for colour
//      pixels (RGB, YBR_*, PALETTE COLOR) the BT.601 luminance, see below
//   L  = (s - base) >> shift, the level kept in the 16-bit store, 0 to 65535
//   m  = slope * (L * 2^shift + base) + intercept, the modality value of a level (or the
//      Modality LUT's entry of L * 2^shift + base, see hasModalityLut)
//
// shift is the smallest that fits the image's range of s (every frame) into 16 bits, so 0 for
// data of 16 bits or fewer; base is the smallest s of the image, lowered to the stored value of
// the file's window low end when that is lower and the range still fits with the same shift, so
// that the file's window is not cut at level 0.
//
// Float Pixel Data and Double Float Pixel Data (grey parametric maps) are described and their
// frames found here, but their levels are not made here: FrameSamples hands their samples on.
//
// Luminance: RGB gives (299 R + 587 G + 114 B + 500) / 1000 rounded down; YBR_FULL,
// YBR_FULL_422 and YBR_PARTIAL_* give their Y sample, which is that same weighting; PALETTE
// COLOR looks the index up in the palette (a segmented one expanded first) and weighs the
// colour so. YBR_ICT and YBR_RCT are
// decoded to RGB by the JPEG 2000 decoder.
//
// Nothing here throws or prints; every failure is a DicomFailure whose text names the cause.
// Objects are independent: different images may be decoded on different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// True when the bytes start like a DICOM file: "DICM" at offset 128 (after the preamble), or a
// plausible element of group 0002 or 0008 at offset 0 (a file written without preamble), in
// either byte order and VR style. head holds the file's first bytes; 132 are enough to decide.
bool LooksLikeDicom(const uint8_t* head, size_t size);

enum class DicomFailureKind {
  kNone,
  kNotDicom,             // no DICOM file at all
  kNoImage,              // a DICOM object without pixel data (report, plan, waveform...)
  kDicomdir,             // a DICOMDIR: an index of other files
  kUnsupportedSyntax,    // a transfer syntax no decoder of the table takes
  kUnsupportedPixels,    // an image description the levels cannot come from (Bits Allocated
                         // 12, 4 samples per pixel, colour float pixel data, no Rows, 1-bit
                         // samples in RLE...)
  kDamagedData,          // compressed data a decoder refused, with its reason
  kIncompletePixelData,  // fewer pixel bytes or fragments than the frames need
  kTooLarge,             // an image that does not fit in memory (or a frame of more than
                         // 1 GiB of decoded samples)
  kCancelled,            // the caller's progress asked to stop ("was cancelled")
  kDamagedFrame,         // not a refusal: FrameLevels gave a placeholder for a frame that does
                         // not decode (text: its reason, as kDamagedData words it)
};

struct DicomFailure {
  DicomFailureKind kind = DicomFailureKind::kNone;
  // The cause as the "Load Failure:" box shows it below the path, e.g. "holds no image (Basic
  // Text SR)", "holds damaged compressed data: JPEG 2000 data ends inside a tile-part",
  // "not enough memory for an image of 3072 x 3072". Empty for kNone.
  std::string text;
};

// One Window Center and Width pair of the file.
struct DicomWindow {
  double center = 0.0, width = 0.0;  // modality units
  std::string explanation;           // its Window Center & Width Explanation; "" when none
  // In levels, as the description's windowLowLevel .. windowLow of the first window.
  double lowLevel = 0.0, highLevel = 0.0;
  uint16_t low = 0, high = 0;
};

// What Open found out; fixed for the image's life.
struct DicomImageDescription {
  uint32_t rows = 0, columns = 0;  // each frame is columns x rows levels, row by row
  uint32_t frames = 1;             // Number of Frames, 1 when absent
  // As declared, or for a file that declares none the one its data set is read in (explicit or
  // implicit VR little endian, explicit VR big endian); the name is empty for an unknown UID.
  std::string transferSyntaxUid, transferSyntaxName;
  std::string sopClassUid, sopClassName;  // "CT Image Storage"; empty when absent or unknown
  std::string modality;                   // (0008,0060), e.g. "CT"
  std::string photometric;                // (0028,0004) as written, e.g. "MONOCHROME1"
  uint32_t bitsAllocated = 0, bitsStored = 0, highBit = 0, samplesPerPixel = 1;
  bool signedSamples = false;  // Pixel Representation 1
  // 32 or 64 for Float or Double Float Pixel Data (grey samples that are values themselves:
  // no rescale, no level rule here); 0 for Pixel Data. The caller turns FrameSamples into
  // levels; bitsAllocated and bitsStored are the float width.
  uint32_t floatBits = 0;
  // Colour pixels (3 samples, or PALETTE COLOR) whose levels are their luminance: the caller
  // logs that a colour image is shown as grey.
  bool colourShownAsGrey = false;
  // Frames whose compressed data does not decode, while others do: each is shown as a
  // placeholder (see FrameLevels). A file where no frame decodes is refused instead.
  uint32_t damagedFrames = 0;
  // JPEG-family frames that decoded to zeros only: shown as they came (black); for the caller's
  // log, since a codec may also give up on damaged data without saying so.
  uint32_t zeroFrames = 0;

  // The level rule above.
  int64_t base = 0;
  uint32_t shift = 0;
  double slope = 1.0, intercept = 0.0;  // Rescale Slope and Intercept, 1 and 0 when absent
  bool modalityIsLevel = true;          // m(L) = L exactly: slope 1, intercept 0, base 0, shift 0
  std::string modalityUnit;             // Rescale Type when given (not "US"), else "HU" for CT
  uint16_t lowestLevel = 0, highestLevel = 0;  // the range of L over every frame

  // Display hints. monochrome1: low values are white. presentationInverse: Presentation LUT
  // Shape INVERSE. showInverted: how to show the levels so that the picture looks as DICOM
  // means: (monochrome1 or presentationInverse), flipped once more when the slope is negative
  // (higher levels then mean lower modality values).
  bool monochrome1 = false, presentationInverse = false, showInverted = false;
  std::string presentationLutShape;  // (2050,0020) as written, e.g. "INVERSE"; "" when absent

  // The file's window: the first Window Center and Width (modality units), by the linear VOI
  // rule (or LINEAR_EXACT when the VOI LUT Function says so, or the width is below 1, where
  // the linear rule's ends cross). In levels (not for float samples, whose levels the caller
  // makes): windowLowLevel and windowHighLevel exactly, windowLow and windowHigh rounded to
  // the nearest level, each end clamped to 0..65535 only when it lies beyond. windowGiven:
  // both are finite numbers, so that windowCenter and windowWidth hold them. hasWindow false:
  // no usable window (absent, not a number, or a width of 0 or less).
  bool windowGiven = false, hasWindow = false;
  std::string windowCenterText, windowWidthText;  // every value as written; "" when absent
  // The VOI LUT Function (0028,1056) as written: "LINEAR", "LINEAR_EXACT", "SIGMOID"; "" when
  // absent. A SIGMOID window is no straight line: windowLow..windowHigh is the linear window
  // of the same centre and width, and WindowGrays gives the curve.
  std::string voiLutFunction;
  // The first item of the VOI LUT Sequence (0028,3010) holds a complete table: the file's
  // first window is that table (WindowGrays), before any Window Center and Width. hasWindow
  // and the window in levels still say only what Window Center and Width give.
  bool hasVoiLut = false;
  // The first item of the Modality LUT Sequence (0028,3000) holds a complete table, which
  // replaces the rescale: m(L) is the table's entry of the level's stored value, slope and
  // intercept read 1 and 0, modalityUnit is the Modality LUT Type (not "US"), and the window's
  // ends in levels are the first and last input the table maps into the window (its whole
  // input when it maps none there). WindowGrays then gives the window over m(L).
  bool hasModalityLut = false;
  double windowCenter = 0.0, windowWidth = 0.0;
  double windowLowLevel = 0.0, windowHighLevel = 0.0;
  uint16_t windowLow = 0, windowHigh = 0;
  // Every usable pair (finite, of positive width) in the file's order when hasWindow, the
  // first being the window above; empty otherwise.
  std::vector<DicomWindow> windows;

  double spacingRow = 0.0, spacingColumn = 0.0;  // Pixel Spacing in mm, 0 when absent
  // Imager Pixel Spacing (0018,1164): the pixel pitch at the detector in mm (row spacing,
  // column spacing as for Pixel Spacing), 0 when absent.
  double imagerSpacingRow = 0.0, imagerSpacingColumn = 0.0;
  // Estimated Radiographic Magnification Factor (0018,1114): the object's size at the
  // detector over its true size; 0 when absent.
  double magnification = 0.0;
};

// Told after each frame Open has decoded: done of frames. False stops the decoding: Open then
// fails with kCancelled. A frame's decoding itself is not interrupted (one JPEG 2000 frame is a
// single call of its codec), so a stop takes effect at the next frame.
using DicomFrameProgress = std::function<bool(uint32_t done, uint32_t frames)>;

class DicomImage {
public:
  // Reads the file image, checks every frame's data and decodes every frame once to fix the
  // level rule; frame 0's levels are kept for FrameLevels(0). threads: what the decoders may use
  // (JPEG 2000 decodes with that many), 0 for every processor. Null with *why filled (why may be
  // null) when the file gives no picture or progress (may be empty) stopped it.
  static std::unique_ptr<DicomImage> Open(std::vector<uint8_t> file, DicomFailure* why,
                                          unsigned threads = 0,
                                          const DicomFrameProgress& progress = nullptr);
  ~DicomImage();
  DicomImage(const DicomImage&) = delete;
  DicomImage& operator=(const DicomImage&) = delete;

  const DicomImageDescription& Description() const;

  // Fills levels with the rows x columns levels of frame index (below frames). Frame 0 comes
  // from what Open kept; later frames are decoded again. False with *why filled when the index
  // is out of range or memory runs out; a frame that Open decoded decodes again. A frame that
  // did not decode (one of damagedFrames) gives its placeholder, every level the one shown
  // black (lowestLevel, or highestLevel when showInverted), and true with *why of kind
  // kDamagedFrame naming its reason, e.g. "holds damaged compressed data: JPEG header gives
  // 64 x 32 with 1 sample, the data set 64 x 64 with 1 sample (frame 2 of 3)".
  bool FrameLevels(uint32_t index, std::vector<uint16_t>* levels, DicomFailure* why) const;
  // The same into levels, which has room for rows x columns: the caller's own storage (the
  // store's sample buffer), so that a frame is not copied once more on its way there.
  bool FrameLevels(uint32_t index, uint16_t* levels, DicomFailure* why) const;

  // For float pixel data: the rows x columns samples of frame index, in the data set's byte
  // order (transferSyntaxUid says which), valid for the image's life. False for other pixel
  // data (use FrameLevels, which refuses float data) or an index out of range.
  bool FrameSamples(uint32_t index, const uint8_t** samples) const;

  // m(L) for the level: what the user is shown beside a level when modalityIsLevel is false.
  double ModalityValue(uint16_t level) const;

  // The file's window as the gray of each level 0..65535 into grays (65536 entries), when it
  // is no straight line: the VOI LUT Sequence's table, entry(m(L)) * 255 / (2^bits - 1)
  // rounded; else the SIGMOID VOI LUT Function, 255 / (1 + exp(-4 (m(L) - centre) / width))
  // rounded; else, over a Modality LUT, the linear window of m(L). index: of windows; the VOI
  // LUT Sequence stands only for the first. Like the linear window, high levels are light: with a negative slope the curve
  // is turned round, as showInverted turns it back. False, grays untouched, for a linear
  // window, no window, or float samples.
  bool WindowGrays(std::vector<uint8_t>* grays, size_t index = 0) const;

  struct State;

private:
  explicit DicomImage(std::unique_ptr<State> state);
  std::unique_ptr<State> state;
};
