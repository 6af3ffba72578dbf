/*
 * Turns the bytes of a DICOM file into frames of 16-bit levels, together with the description
 * needed to show them. Open works in a fixed order: the data set is read, Describe checks the
 * header and sets the sample layout, FindFrames ties pixel bytes to frames, and FixLevels decodes
 * the integer frames once to settle one level rule for the whole file. FrameLevels later decodes
 * single frames under that same rule, and ModalityValue and WindowGrays map levels back to values
 * and grays. Floating-point images get no levels; FrameSamples hands out their samples instead.
 */
#include "DicomImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <thread>

#include "DicomDataSet.h"
#include "DicomDecoder.h"
#include "DicomFrames.h"
#include "DicomLut.h"
#include "DicomSamples.h"
#include "DicomUids.h"

namespace {

// Tags are written as one number, the group in the upper 16 bits and the element in the lower:
// 0x00280010 is (0028,0010).
constexpr uint32_t kSopClassUid = 0x00080016;
constexpr uint32_t kModality = 0x00080060;
constexpr uint32_t kMagnification = 0x00181114;
constexpr uint32_t kImagerPixelSpacing = 0x00181164;
constexpr uint32_t kDirectoryRecordSequence = 0x00041220;
constexpr uint32_t kSamplesPerPixel = 0x00280002;
constexpr uint32_t kPhotometric = 0x00280004;
constexpr uint32_t kPlanarConfiguration = 0x00280006;
constexpr uint32_t kNumberOfFrames = 0x00280008;
constexpr uint32_t kRows = 0x00280010;
constexpr uint32_t kColumns = 0x00280011;
constexpr uint32_t kPixelSpacing = 0x00280030;
constexpr uint32_t kBitsAllocated = 0x00280100;
constexpr uint32_t kBitsStored = 0x00280101;
constexpr uint32_t kHighBit = 0x00280102;
constexpr uint32_t kPixelRepresentation = 0x00280103;
constexpr uint32_t kWindowCenter = 0x00281050;
constexpr uint32_t kWindowWidth = 0x00281051;
constexpr uint32_t kRescaleIntercept = 0x00281052;
constexpr uint32_t kRescaleSlope = 0x00281053;
constexpr uint32_t kRescaleType = 0x00281054;
constexpr uint32_t kWindowExplanation = 0x00281055;
constexpr uint32_t kVoiLutFunction = 0x00281056;
constexpr uint32_t kPaletteDescriptors[3] = {0x00281101, 0x00281102, 0x00281103};
constexpr uint32_t kPaletteData[3] = {0x00281201, 0x00281202, 0x00281203};
constexpr uint32_t kSegmentedPaletteData[3] = {0x00281221, 0x00281222, 0x00281223};
constexpr uint32_t kModalityLutSequence = 0x00283000;
constexpr uint32_t kModalityLutType = 0x00283004;
constexpr uint32_t kVoiLutSequence = 0x00283010;
constexpr uint32_t kLutDescriptor = 0x00283002;
constexpr uint32_t kLutData = 0x00283006;
constexpr uint32_t kPresentationLutShape = 0x20500020;
constexpr uint32_t kExtendedOffsetTable = 0x7FE00001;
constexpr uint32_t kExtendedOffsetTableLengths = 0x7FE00002;
constexpr uint32_t kFloatPixelData = 0x7FE00008;
constexpr uint32_t kDoubleFloatPixelData = 0x7FE00009;
constexpr uint32_t kPixelData = 0x7FE00010;

const char kDirectorySopClass[] = "1.2.840.10008.1.3.10";
// 1 GiB. Describe refuses what is larger, so 32768 x 32768 samples of one byte, exactly 2^30
// bytes, still pass.
constexpr uint64_t kMaxFrameBytes = uint64_t{1} << 30;

// Thrown inside Open and FrameLevels to leave with a reason; never escapes them.
struct Refusal {
  DicomFailureKind kind;
  std::string text;
};

[[noreturn]] void Refuse(DicomFailureKind kind, const std::string& text) { throw Refusal{kind, text}; }

// A null why means the caller does not want the reason, so each report goes through here rather
// than writing to why directly.
void Report(DicomFailure* why, DicomFailureKind kind, const std::string& text) {
  if (why) {
    why->kind = kind;
    why->text = text;
  }
}

std::string Quantity(size_t count, const char* unit) { return std::to_string(count) + " " + unit; }

std::string TooLarge(uint32_t columns, uint32_t rows) {
  return "not enough memory for an image of " + std::to_string(columns) + " x " + std::to_string(rows);
}

// "CT Image Storage" becomes "CT Image". A name that is nothing but the suffix is kept, so the
// result is not empty for a name that was not.
std::string WithoutStorage(const std::string& name) {
  const std::string suffix = " Storage";
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    return name.substr(0, name.size() - suffix.size());
  return name;
}

// Gives the fallback whenever Unsigned returns false, so the caller cannot tell a default from a
// value that was in the file. Describe uses 0 as the fallback where a missing value must be
// refused.
uint32_t UnsignedOr(const DicomDataSet& ds, uint32_t tag, uint32_t fallback) {
  uint32_t value = 0;
  return ds.Unsigned(tag, &value) ? value : fallback;
}

}  // namespace

// Filled step by step inside Open and read by const methods afterwards. Each step leans on the one
// before: FindFrames needs the layout, decoder and frame count from Describe, and FixLevels needs
// the frames from FindFrames.
struct DicomImage::State {
  // The bytes dataSet is read from. The fragments in frames are spans, not copies, so this buffer
  // has to stay unchanged and live as long as the state.
  std::vector<uint8_t> file;
  DicomDataSet dataSet;
  DicomImageDescription description;
  FrameLayout layout;
  SampleRule rule;
  Palette palette;
  bool hasPalette = false;
  DicomLut voiLut;  // when description.hasVoiLut
  DicomLut modalityLut;  // when description.hasModalityLut
  const DicomDecoder* decoder = nullptr;
  std::vector<std::vector<ByteSpan>> frames;  // each frame's fragments, or the native value
  // One rule for all frames, so that equal stored values get equal levels in whichever frame they
  // stand. The level of a value is (value - base) >> shift, held within 0 to 65535.
  LevelRule levels;
  // Levels of frame 0, kept from the pass in FixLevels so that asking for that frame needs no
  // second decoding. Stays empty for floating-point images.
  std::vector<uint16_t> firstFrame;
  std::vector<std::string> frameProblems;  // for each frame, why it did not decode; empty when all did
  unsigned threads = 1;
  uint32_t pixelTag = kPixelData;  // or one of the float pixel data elements

  void Describe();
  void ReadPalette();
  void ReadSegmentedPalette(const DicomDataElement& descriptor, const DicomDataElement& data,
                            std::vector<uint16_t>* table);
  void ReadWindows();
  // The ends of a window (modality units) in stored values, lower first.
  void StoredEnds(double centre, double width, double* low, double* high) const;
  void FindFrames();
  void Decode(uint32_t index, DecodedFrame* frame) const;
  void FixLevels(const DicomFrameProgress& progress);
  // Writes rows x columns levels to out.
  void Levels(const DecodedFrame& frame, uint16_t* out) const;
  // True with *why filled and out set to the placeholder when frame index did not decode.
  bool Placeholder(uint32_t index, uint16_t* out, DicomFailure* why) const;
};

// Checks run from the most telling reason to the least, and each later one relies on those before
// it: the decoder is known before its limits are compared, and the sample widths are made
// consistent before layout and rule are filled from them.
void DicomImage::State::Describe() {
  const DicomDataSet& ds = dataSet;
  DicomImageDescription& d = description;
  d.sopClassUid = ds.Text(kSopClassUid);
  if (d.sopClassUid.empty()) d.sopClassUid = ds.MediaStorageSopClass();
  if (const char* name = SopClassName(d.sopClassUid)) d.sopClassName = name;
  // Stands before the search for pixel data, since a directory without any would otherwise be
  // reported as a file that holds no image.
  if (ds.MediaStorageSopClass() == kDirectorySopClass || d.sopClassUid == kDirectorySopClass ||
      ds.Find(kDirectoryRecordSequence))
    Refuse(DicomFailureKind::kDicomdir, "is a DICOMDIR, an index of other DICOM files, not an image");
  // Also ahead of the pixel search: a data set that did not inflate may lack its pixel element for
  // that reason alone.
  if (ds.DeflateFailed()) Refuse(DicomFailureKind::kDamagedData, "holds damaged compressed data: the deflated data set does not inflate");

  const DicomDataElement* pixels = ds.Find(kPixelData);
  // The integer element wins when it is there. Otherwise the 32-bit float element is tried, then
  // the 64-bit one, and pixelTag keeps the choice for FindFrames.
  if (!pixels) {
    pixelTag = ds.Find(kFloatPixelData) ? kFloatPixelData : kDoubleFloatPixelData;
    pixels = ds.Find(pixelTag);
    if (pixels) d.floatBits = pixelTag == kFloatPixelData ? 32 : 64;
  }
  if (!pixels) {
    std::string text = "holds no image";
    if (!d.sopClassName.empty()) text += " (" + WithoutStorage(d.sopClassName) + ")";
    else if (!d.sopClassUid.empty()) text += " (SOP class " + d.sopClassUid + ")";
    Refuse(DicomFailureKind::kNoImage, text);
  }

  d.transferSyntaxUid = ds.TransferSyntax();
  // Without a named syntax, an undefined length marks fragments whose codec cannot be told, so
  // that is refused. A plain value is uncompressed, and its syntax follows from how the data set
  // itself was read.
  if (d.transferSyntaxUid.empty()) {
    if (pixels->undefinedLength)
      Refuse(DicomFailureKind::kUnsupportedSyntax, "holds compressed pixel data but names no transfer syntax");
    // In order: Explicit VR Big Endian, Explicit VR Little Endian, Implicit VR Little Endian.
    d.transferSyntaxUid = ds.BigEndian()    ? "1.2.840.10008.1.2.2"
                          : ds.ExplicitVr() ? "1.2.840.10008.1.2.1"
                                            : "1.2.840.10008.1.2";
  }
  if (const char* name = TransferSyntaxName(d.transferSyntaxUid)) d.transferSyntaxName = name;
  decoder = FindDecoder(d.transferSyntaxUid);
  if (!decoder) {
    const std::string name = d.transferSyntaxName.empty() ? "an unknown transfer syntax" : d.transferSyntaxName;
    Refuse(DicomFailureKind::kUnsupportedSyntax,
           "uses a transfer syntax that cannot be decoded: " + name + " (" + d.transferSyntaxUid + ")");
  }
  if (d.floatBits != 0 && decoder->encapsulated)
    Refuse(DicomFailureKind::kUnsupportedSyntax, "holds floating-point pixel data under a compressed transfer syntax: " +
                                                     d.transferSyntaxName);
  // Encapsulated pixel data has an undefined length and native pixel data a known one. FindFrames
  // picks its path by the decoder alone, so a mismatch either way has to stop here.
  if (decoder->encapsulated != pixels->undefinedLength)
    Refuse(DicomFailureKind::kDamagedData, decoder->encapsulated
                                                ? "holds damaged compressed data: the pixel data is not encapsulated"
                                                : "holds damaged pixel data: encapsulated data under an uncompressed transfer syntax");

  d.rows = UnsignedOr(ds, kRows, 0);
  d.columns = UnsignedOr(ds, kColumns, 0);
  if (d.rows == 0 || d.columns == 0) Refuse(DicomFailureKind::kUnsupportedPixels, "has an image without rows or columns");
  // Float samples are as wide as their element says, whatever Bits Allocated claims.
  d.bitsAllocated = d.floatBits != 0 ? d.floatBits : UnsignedOr(ds, kBitsAllocated, 0);
  // The float test comes first because 64 bits is allowed for the double element but not for
  // integer samples.
  if (d.floatBits == 0 && d.bitsAllocated != 1 && d.bitsAllocated != 8 && d.bitsAllocated != 16 && d.bitsAllocated != 32)
    Refuse(DicomFailureKind::kUnsupportedPixels,
           "has pixels of " + std::to_string(d.bitsAllocated) + " bits allocated, which cannot be shown");
  if (d.bitsAllocated == 1 && !decoder->takesOneBit)
    Refuse(DicomFailureKind::kUnsupportedPixels, "uses 1-bit samples with " + d.transferSyntaxName + ", which cannot be shown");
  d.bitsStored = d.floatBits != 0 ? d.floatBits : UnsignedOr(ds, kBitsStored, d.bitsAllocated);
  // A stored width of zero, or one wider than the allocated bits, is replaced by the allocated
  // width. From here on bitsStored is at least 1, so the subtraction below cannot wrap.
  if (d.bitsStored == 0 || d.bitsStored > d.bitsAllocated) d.bitsStored = d.bitsAllocated;
  d.highBit = UnsignedOr(ds, kHighBit, d.bitsStored - 1);
  // The stored bits must fit beneath the high bit, and the high bit inside the allocated ones.
  // With 12 bits stored, a high bit of 10 leaves room for only 11, so 11 is taken instead.
  if (d.highBit + 1 < d.bitsStored || d.highBit >= d.bitsAllocated) d.highBit = d.bitsStored - 1;
  d.signedSamples = d.floatBits == 0 && UnsignedOr(ds, kPixelRepresentation, 0) == 1;
  d.samplesPerPixel = UnsignedOr(ds, kSamplesPerPixel, 1);
  d.photometric = ds.Text(kPhotometric);
  if (d.photometric.empty()) d.photometric = d.samplesPerPixel == 3 ? "RGB" : "MONOCHROME2";
  const bool grey = d.photometric == "MONOCHROME1" || d.photometric == "MONOCHROME2";
  const bool palette = d.photometric == "PALETTE COLOR";
  const bool colour = d.photometric == "RGB" || d.photometric.compare(0, 4, "YBR_") == 0;
  // Accepted are one sample as grey or palette, and three samples as RGB or a YBR form. One-bit
  // and floating-point samples must be grey, which is why later code can count one sample per
  // pixel for float images.
  if (!((d.samplesPerPixel == 1 && (grey || palette)) || (d.samplesPerPixel == 3 && colour)) ||
      ((d.bitsAllocated == 1 || d.floatBits != 0) && !grey))
    Refuse(DicomFailureKind::kUnsupportedPixels, "has pixels of " + Quantity(d.samplesPerPixel, "samples") + " as " +
                                                     d.photometric + ", which cannot be shown");
  // Palette images count as colour here too, since their one sample is an index and not a
  // brightness.
  d.colourShownAsGrey = !grey;
  d.monochrome1 = d.photometric == "MONOCHROME1";
  d.presentationLutShape = ds.Text(kPresentationLutShape);
  d.presentationInverse = d.presentationLutShape == "INVERSE";

  double frames = 1;
  // The upper bound keeps the cast to 32 bits defined. A count that is missing, below 1 or not a
  // number leaves the description's own default in place.
  if (ds.Decimal(kNumberOfFrames, 0, &frames) && frames >= 1 && frames < 4294967296.0)
    d.frames = static_cast<uint32_t>(frames);
  d.modality = ds.Text(kModality);
  // Float samples are values themselves: their images map values by other means than a rescale.
  if (d.floatBits != 0 || !ds.Decimal(kRescaleSlope, 0, &d.slope) || d.slope == 0 || !std::isfinite(d.slope))
    d.slope = 1.0;
  // Not-finite values are replaced as well as missing ones, because ModalityValue and StoredEnds
  // calculate with slope and intercept unchecked. The slope is also kept from being 0, as
  // StoredEnds divides by it.
  if (d.floatBits != 0 || !ds.Decimal(kRescaleIntercept, 0, &d.intercept) || !std::isfinite(d.intercept))
    d.intercept = 0.0;
  const std::string rescaleType = ds.Text(kRescaleType);
  // "US" stands for unspecified and so names no unit. CT images without a named unit are taken as
  // Hounsfield units; for other modalities the unit stays empty.
  d.modalityUnit = !rescaleType.empty() && rescaleType != "US" ? rescaleType : d.modality == "CT" ? "HU" : "";
  d.hasModalityLut = d.floatBits == 0 && ReadLut(ds, ds.FindInFirstItem(kModalityLutSequence, kLutDescriptor),
                                                  ds.FindInFirstItem(kModalityLutSequence, kLutData),
                                                  d.signedSamples, &modalityLut);
  // A modality table takes the place of the rescale. Slope 1 and intercept 0 make the arithmetic
  // in StoredEnds neutral, so that the table alone maps the values.
  if (d.hasModalityLut) {
    d.slope = 1.0;
    d.intercept = 0.0;
    const std::string type = ds.Text(kModalityLutType);
    d.modalityUnit = !type.empty() && type != "US" ? type : d.modality == "CT" ? "HU" : "";
  }
  // Levels rise with the stored values, so a negative slope already turns the picture over once.
  // Together with MONOCHROME1 or an INVERSE shape the two turnings cancel, hence the comparison
  // rather than an "or".
  d.showInverted = (d.monochrome1 || d.presentationInverse) != (d.slope < 0);

  d.voiLutFunction = ds.Text(kVoiLutFunction);
  d.windowCenterText = ds.Text(kWindowCenter);
  d.windowWidthText = ds.Text(kWindowWidth);
  double center = 0, width = 0;
  if (ds.Decimal(kWindowCenter, 0, &center) && ds.Decimal(kWindowWidth, 0, &width) && std::isfinite(center) &&
      std::isfinite(width)) {
    // windowGiven records that a readable pair exists, hasWindow that it can be used. A width of 0
    // or less sets the first and not the second.
    d.windowGiven = true;
    d.hasWindow = width > 0;
    d.windowCenter = center;
    d.windowWidth = width;
  }
  // Runs after windowCenterText is set, from which the number of pairs is counted. As the first
  // pair has just passed the same tests, windows[0] is the window in windowCenter and windowWidth.
  if (d.hasWindow) ReadWindows();
  d.hasVoiLut = d.floatBits == 0 && ReadLut(ds, ds.FindInFirstItem(kVoiLutSequence, kLutDescriptor),
                                             ds.FindInFirstItem(kVoiLutSequence, kLutData), d.signedSamples, &voiLut);
  ds.Decimal(kPixelSpacing, 0, &d.spacingRow);
  ds.Decimal(kPixelSpacing, 1, &d.spacingColumn);
  ds.Decimal(kImagerPixelSpacing, 0, &d.imagerSpacingRow);
  ds.Decimal(kImagerPixelSpacing, 1, &d.imagerSpacingColumn);
  ds.Decimal(kMagnification, 0, &d.magnification);

  layout.rows = d.rows;
  layout.columns = d.columns;
  layout.samplesPerPixel = d.samplesPerPixel;
  layout.bitsAllocated = d.bitsAllocated;
  layout.bitsStored = d.bitsStored;
  layout.isSigned = d.signedSamples;
  layout.planar = d.samplesPerPixel == 3 && UnsignedOr(ds, kPlanarConfiguration, 0) == 1;
  layout.bigEndian = ds.BigEndian();
  layout.words = pixels->vr[0] == 'O' && pixels->vr[1] == 'W';
  layout.photometric = d.photometric;
  rule.bitsStored = d.bitsStored;
  // How far the stored bits sit above bit 0: 12 bits stored with high bit 11 give 0, with high bit
  // 15 they give 4.
  rule.lowBit = d.highBit + 1 - d.bitsStored;
  rule.isSigned = d.signedSamples;
  // Needs signedSamples already settled, because the first index of a palette is read as signed or
  // unsigned by it.
  if (palette) ReadPalette();

  // A decoded frame is held whole; past this size a header's claim is refused before any
  // decoder allocates for it.
  const uint64_t frameBytes = uint64_t{d.rows} * d.columns * d.samplesPerPixel * std::max(1u, d.bitsAllocated / 8);
  if (frameBytes > kMaxFrameBytes) Refuse(DicomFailureKind::kTooLarge, TooLarge(d.columns, d.rows));
}

// Collects each usable centre and width pair with its explanation. Pairs that do not read, are not
// finite or have no positive width are left out, so positions in windows can differ from positions
// in the file.
void DicomImage::State::ReadWindows() {
  const DicomDataSet& ds = dataSet;
  const std::string explanations = ds.Text(kWindowExplanation);
  const std::string& centres = description.windowCenterText;
  const size_t pairs = std::count(centres.begin(), centres.end(), '\\') + 1;
  for (size_t i = 0, from = 0; i < pairs; ++i) {
    // When no backslash is left, find gives npos and the minimum turns it into the end of the
    // text. "WIDE\NARROW" gives 0 to 4, then 5 to 11; after that from is 12, past the end, and
    // further windows get an empty explanation.
    const size_t to = std::min(explanations.find('\\', from), explanations.size());
    std::string explanation = from < explanations.size() ? explanations.substr(from, to - from) : std::string();
    // Moves on before the pair is tested, so a pair that is left out still uses up its explanation
    // and later ones stay matched.
    from = to + 1;
    while (!explanation.empty() && explanation.back() == ' ') explanation.pop_back();
    double centre = 0, width = 0;
    if (ds.Decimal(kWindowCenter, i, &centre) && ds.Decimal(kWindowWidth, i, &width) && std::isfinite(centre) &&
        std::isfinite(width) && width > 0)
      description.windows.push_back(DicomWindow{centre, width, explanation});
  }
}

// Works back from modality values to stored values by undoing intercept and slope, or by searching
// the modality table. Slope must not be 0, which Describe sees to.
void DicomImage::State::StoredEnds(double centre, double width, double* low, double* high) const {
  const DicomImageDescription& d = description;
  // The linear rule's ends cross below a width of one, which a small slope makes usual: its
  // window is then taken as exact.
  const bool exact = d.voiLutFunction == "LINEAR_EXACT" || width < 1;
  // For centre 40 and width 400 the linear rule gives -160 to 239. With slope 1 and intercept
  // -1024 those are the stored values 864 to 1263.
  const double lowModality = exact ? centre - width / 2 : centre - 0.5 - (width - 1) / 2;
  const double highModality = exact ? centre + width / 2 : centre - 0.5 + (width - 1) / 2;
  *low = (lowModality - d.intercept) / d.slope;
  *high = (highModality - d.intercept) / d.slope;
  // Dividing by a negative slope reverses the ends, and callers rely on the lower one coming
  // first.
  if (*low > *high) std::swap(*low, *high);
  if (d.hasModalityLut) {
    // The first and last input the table maps into the window, or its whole input.
    const std::vector<uint16_t>& entries = modalityLut.entries;
    // These starting values mean "nothing found": first is past the end and last is 0. They cross
    // only if no entry lies in the window, and then the whole input is taken. A match at entry 0
    // alone leaves both at 0, which does not count as crossed.
    size_t first = entries.size(), last = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i] < lowModality || entries[i] > highModality) continue;
      first = std::min(first, i);
      last = i;
    }
    if (first > last) {
      first = 0;
      last = entries.size() - 1;
    }
    *low = static_cast<double>(modalityLut.firstMapped) + first;
    *high = static_cast<double>(modalityLut.firstMapped) + last;
  }
}

// Fills the three colour tables, each from plain or segmented data; plain data wins when both are
// present. A missing or short part refuses the file, so a palette in use is complete.
void DicomImage::State::ReadPalette() {
  const DicomDataSet& ds = dataSet;
  std::vector<uint16_t>* tables[3] = {&palette.red, &palette.green, &palette.blue};
  for (int c = 0; c < 3; ++c) {
    const DicomDataElement* descriptor = ds.Find(kPaletteDescriptors[c]);
    const DicomDataElement* data = ds.Find(kPaletteData[c]);
    if (const DicomDataElement* segmented = data ? nullptr : ds.Find(kSegmentedPaletteData[c])) {
      // The descriptor is three 16-bit words: the number of entries, the first index mapped and
      // the bits per entry. Fewer than 6 bytes cannot hold them.
      if (!descriptor || descriptor->value.size < 6)
        Refuse(DicomFailureKind::kUnsupportedPixels, "has PALETTE COLOR pixels without a complete palette");
      ReadSegmentedPalette(*descriptor, *segmented, tables[c]);
      continue;
    }
    if (!descriptor || descriptor->value.size < 6 || !data)
      Refuse(DicomFailureKind::kUnsupportedPixels, "has PALETTE COLOR pixels without a complete palette");
    // A count of 65536 does not fit in 16 bits, so 0 stands for it.
    const size_t entries = ds.Word(descriptor->value, 0) == 0 ? 65536 : ds.Word(descriptor->value, 0);
    const uint16_t first = ds.Word(descriptor->value, 1);
    const uint16_t bits = ds.Word(descriptor->value, 2);
    // With signed samples the first index is signed as well: the word 0xFC00 then means -1024 and
    // not 64512.
    palette.firstIndex = description.signedSamples ? static_cast<int16_t>(first) : first;
    std::vector<uint16_t>& table = *tables[c];
    // Eight-bit entries come one per byte or one per word.
    const bool bytes = bits == 8 && data->value.size == entries;
    // Checked before the loop, which reads data without further bounds: one byte for each entry,
    // or two when they come as words.
    if (data->value.size < (bytes ? entries : 2 * entries))
      Refuse(DicomFailureKind::kUnsupportedPixels, "has PALETTE COLOR pixels without a complete palette");
    table.resize(entries);
    for (size_t i = 0; i < entries; ++i) {
      uint16_t v = bytes ? data->value.data[i] : ds.Word(data->value, i);
      // An 8-bit entry in a word may sit in the high byte, so 0xFF00 becomes 255. A word of 255 or
      // less is taken as it is.
      if (bits == 8 && v > 255) v = static_cast<uint16_t>(v >> 8);
      table[i] = v;
    }
  }
  hasPalette = true;
}

// Breaks the data into bytes or words by the descriptor's entry width and leaves the expansion to
// ExpandSegmentedPalette, which must succeed for the number of entries the descriptor lists.
void DicomImage::State::ReadSegmentedPalette(const DicomDataElement& descriptor, const DicomDataElement& data,
                                             std::vector<uint16_t>* table) {
  const DicomDataSet& ds = dataSet;
  const size_t entries = ds.Word(descriptor.value, 0) == 0 ? 65536 : ds.Word(descriptor.value, 0);
  const uint16_t first = ds.Word(descriptor.value, 1);
  palette.firstIndex = description.signedSamples ? static_cast<int16_t>(first) : first;
  // Segments of 8-bit entries are read byte by byte, as other readers read them.
  const bool bytes = ds.Word(descriptor.value, 2) == 8;
  std::vector<uint16_t> units(bytes ? data.value.size : data.value.size / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = bytes ? data.value.data[i] : ds.Word(data.value, i);
  if (!ExpandSegmentedPalette(units, bytes, entries, table))
    Refuse(DicomFailureKind::kUnsupportedPixels, "has a segmented colour palette that does not expand to its " +
                                                     std::to_string(entries) + " entries");
}

// Leaves exactly one list of fragments for each frame, or refuses the file. Decode and
// FrameSamples index into frames on the strength of that.
void DicomImage::State::FindFrames() {
  const DicomDataElement* pixels = dataSet.Find(pixelTag);
  const uint32_t count = description.frames;
  if (!decoder->encapsulated) {
    // Bits are summed over all the frames before rounding up to bytes, so frames need not begin on
    // a byte. If a frame took 9 bits, three would take 27, and (27 + 7) / 8 gives 4 bytes.
    const uint64_t needed = (NativeFrameBits(layout) * count + 7) / 8;
    if (pixels->value.size < needed)
      Refuse(DicomFailureKind::kIncompletePixelData, "holds incomplete pixel data: " + Quantity(pixels->value.size, "of") +
                                                         " " + Quantity(needed, "bytes"));
    // Each native frame gets the whole pixel value, not its own part; the frame index tells later
    // code where to look inside it.
    frames.assign(count, std::vector<ByteSpan>{pixels->value});
    return;
  }
  if (dataSet.ItemsDamaged()) Refuse(DicomFailureKind::kDamagedData, "holds damaged compressed data: its fragments are not items");
  std::vector<uint64_t> offsets, lengths;
  const DicomDataElement* table = dataSet.Find(kExtendedOffsetTable);
  const DicomDataElement* tableLengths = dataSet.Find(kExtendedOffsetTableLengths);
  // Both tables are needed. With one missing the lists stay empty, and SplitFrames turns to the
  // basic offset table or the fragments themselves.
  if (table && tableLengths) {
    // Entries are 8 bytes each; a leftover of fewer bytes at the end is not read.
    for (size_t i = 0; i + 8 <= table->value.size; i += 8) offsets.push_back(dataSet.Word64(table->value, i / 8));
    for (size_t i = 0; i + 8 <= tableLengths->value.size; i += 8) lengths.push_back(dataSet.Word64(tableLengths->value, i / 8));
  }
  FrameSplit split;
  // A truncated file is refused even if the split worked, and a cut takes precedence over damage
  // when the kind is chosen. If the split worked, split.why is empty and the text names the cut
  // itself.
  if (!SplitFrames(dataSet.PixelItems(), count, offsets, lengths, &split) || dataSet.ItemsTruncated()) {
    if (split.frames.empty() && !split.incomplete && !dataSet.ItemsTruncated())
      Refuse(DicomFailureKind::kDamagedData, "holds damaged compressed data: " + split.why);
    // A cut last fragment makes the frames that need it incomplete.
    Refuse(DicomFailureKind::kIncompletePixelData,
           "holds incomplete pixel data: " + (split.why.empty() ? std::string("the file ends inside a fragment") : split.why));
  }
  frames = std::move(split.frames);
}

// Decodes one frame or throws a Refusal. The kind matters to FixLevels: damaged data in a
// compressed frame costs that frame, while a native failure counts as incomplete pixel data and
// ends Open.
void DicomImage::State::Decode(uint32_t index, DecodedFrame* frame) const {
  FrameInput input;
  input.fragments = frames[index];
  // Compressed fragments already belong to this frame alone, so the index within them is 0. Native
  // input is the whole pixel value and needs the real index.
  input.index = decoder->encapsulated ? 0 : index;
  input.threads = threads;
  std::string why;
  if (!decoder->decode(input, layout, frame, &why)) {
    if (description.frames > 1) why += " (frame " + std::to_string(index + 1) + " of " + std::to_string(description.frames) + ")";
    Refuse(decoder->encapsulated ? DicomFailureKind::kDamagedData : DicomFailureKind::kIncompletePixelData,
           (decoder->encapsulated ? "holds damaged compressed data: " : "holds incomplete pixel data: ") + why);
  }
}

// Values come in strips, each with the index of its first pixel, so a strip is written to its own
// place in the output without a second full-size buffer of 64-bit values.
void DicomImage::State::Levels(const DecodedFrame& frame, uint16_t* levelsOut) const {
  ForEachValueStrip(frame, layout, rule, hasPalette ? &palette : nullptr,
                    [&](const int64_t* values, size_t count, size_t first) {
                      ValuesToLevels(values, count, levels, levelsOut + first);
                    });
}

// Decodes every frame once for the range of values, then fixes base, shift and the window.
void DicomImage::State::FixLevels(const DicomFrameProgress& progress) {
  DicomImageDescription& d = description;
  // Float images are not decoded here at all, and progress is not called for them. Levels and
  // window positions stay unset, which is why FrameLevels refuses such images.
  if (d.floatBits != 0) {
    d.modalityIsLevel = false;
    d.highestLevel = 65535;
    return;
  }
  int64_t lowest = std::numeric_limits<int64_t>::max(), highest = std::numeric_limits<int64_t>::min();
  // Reads values[0] before looking at count, so a strip must hold at least one value.
  const auto range = [&](const int64_t* values, size_t count, size_t) {
    int64_t low = values[0], high = values[0];  // locals, so the loop vectorises
    for (size_t i = 1; i < count; ++i) {
      low = std::min(low, values[i]);
      high = std::max(high, values[i]);
    }
    lowest = std::min(lowest, low);
    highest = std::max(highest, high);
  };
  DecodedFrame first;
  for (uint32_t i = 0; i < d.frames; ++i) {
    DecodedFrame frame;
    try {
      Decode(i, &frame);
      ForEachValueStrip(frame, layout, rule, hasPalette ? &palette : nullptr, range);
      d.zeroFrames += frame.allZero ? 1 : 0;
      // Keeps frame 0 decoded until the rule is known, since its levels cannot be worked out
      // earlier. Other frames are freed at the end of their turn, so no more than two are held at
      // once.
      if (i == 0) first = std::move(frame);
    } catch (const Refusal& refusal) {
      // A frame that does not decode costs that frame alone, as long as another one decodes.
      if (refusal.kind != DicomFailureKind::kDamagedData) throw;
      // Sized on the first failure, so an empty list means that every frame decoded. Placeholder
      // tests for this before it indexes.
      frameProblems.resize(d.frames);
      frameProblems[i] = refusal.text;
      // When the last hope is gone the whole file is refused with the first frame's reason. In a
      // file of one frame the first failure is already that case.
      if (++d.damagedFrames == d.frames) Refuse(refusal.kind, frameProblems[0]);
    }
    // Called after damaged frames as well as good ones, so the count runs up to the number of
    // frames. A false answer abandons the whole Open.
    if (progress && !progress(i + 1, d.frames)) Refuse(DicomFailureKind::kCancelled, "was cancelled");
  }
  // The first window's ends in stored values.
  double low = 0, high = 0;
  // The level rule is chosen with the window's lower end in view, so that end must be worked out
  // first; without a window it is passed as 0.
  if (d.hasWindow) StoredEnds(d.windowCenter, d.windowWidth, &low, &high);
  levels = ChooseLevelRule(lowest, highest, d.hasWindow, low);
  d.base = levels.base;
  d.shift = levels.shift;
  // True when a level is its own modality value, with no rescale, offset, shift or table in
  // between.
  d.modalityIsLevel = d.slope == 1.0 && d.intercept == 0.0 && d.base == 0 && d.shift == 0 && !d.hasModalityLut;
  // Must be set before Placeholder runs below, as it fills a damaged frame with one of these two
  // levels.
  d.lowestLevel = static_cast<uint16_t>(std::clamp<int64_t>((lowest - levels.base) >> levels.shift, 0, 65535));
  d.highestLevel = static_cast<uint16_t>(std::clamp<int64_t>((highest - levels.base) >> levels.shift, 0, 65535));
  if (d.hasWindow) {
    // Undoes the shift as a factor, keeping the fraction. With base -1024 and shift 1, stored ends
    // of 864 and 1263 become 944 and 1143.5.
    const double scale = std::ldexp(1.0, -static_cast<int>(levels.shift));
    d.windowLowLevel = (low - static_cast<double>(levels.base)) * scale;
    d.windowHighLevel = (high - static_cast<double>(levels.base)) * scale;
    // The rounded ends are held within the range of a level, 1143.5 becoming 1144. The unrounded
    // ones above are not, so a window reaching past the levels keeps its true slope there.
    d.windowLow = static_cast<uint16_t>(std::clamp(std::floor(d.windowLowLevel + 0.5), 0.0, 65535.0));
    d.windowHigh = static_cast<uint16_t>(std::clamp(std::floor(d.windowHighLevel + 0.5), 0.0, 65535.0));
    // The other windows are converted under the rule chosen with the first one; they have no say
    // in base or shift.
    for (DicomWindow& w : d.windows) {
      double stored[2];
      StoredEnds(w.center, w.width, &stored[0], &stored[1]);
      w.lowLevel = (stored[0] - static_cast<double>(levels.base)) * scale;
      w.highLevel = (stored[1] - static_cast<double>(levels.base)) * scale;
      w.low = static_cast<uint16_t>(std::clamp(std::floor(w.lowLevel + 0.5), 0.0, 65535.0));
      w.high = static_cast<uint16_t>(std::clamp(std::floor(w.highLevel + 0.5), 0.0, 65535.0));
    }
  }
  firstFrame.resize(size_t(layout.rows) * layout.columns);
  // If frame 0 is damaged, first was never filled and must not be read; the placeholder is stored
  // in its place. Its reason is reported later, when the frame is asked for.
  if (!Placeholder(0, firstFrame.data(), nullptr)) Levels(first, firstFrame.data());
}

// Fills a damaged frame evenly with the dark end of the picture as shown: the lowest level, or the
// highest when the image is shown inverted.
bool DicomImage::State::Placeholder(uint32_t index, uint16_t* out, DicomFailure* why) const {
  if (frameProblems.empty() || frameProblems[index].empty()) return false;
  const DicomImageDescription& d = description;
  std::fill_n(out, size_t(d.rows) * d.columns, d.showInverted ? d.highestLevel : d.lowestLevel);
  Report(why, DicomFailureKind::kDamagedFrame, frameProblems[index]);
  return true;
}

DicomImage::DicomImage(std::unique_ptr<State> s) : state(std::move(s)) {}

// Defined here, where State is a complete type, because destroying the unique_ptr needs its full
// definition.
DicomImage::~DicomImage() = default;

// Gives null with why filled on failure. The parts built so far are freed as the exception leaves
// the try block.
std::unique_ptr<DicomImage> DicomImage::Open(std::vector<uint8_t> file, DicomFailure* why, unsigned threads,
                                             const DicomFrameProgress& progress) {
  Report(why, DicomFailureKind::kNone, "");
  // Held outside the try block because state is already gone when the memory handler words its
  // message.
  uint32_t columns = 0, rows = 0;
  try {
    std::unique_ptr<State> state(new State);
    state->file = std::move(file);
    // hardware_concurrency may return 0 when it cannot tell, so at least one thread is asked for.
    state->threads = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    if (!state->dataSet.Read(state->file.data(), state->file.size()))
      Refuse(DicomFailureKind::kNotDicom, "is not a DICOM file");
    state->Describe();
    columns = state->description.columns;
    rows = state->description.rows;
    state->FindFrames();
    state->FixLevels(progress);
    return std::unique_ptr<DicomImage>(new DicomImage(std::move(state)));
  } catch (const Refusal& refusal) {
    Report(why, refusal.kind, refusal.text);
  } catch (const std::bad_alloc&) {
    Report(why, DicomFailureKind::kTooLarge, TooLarge(columns, rows));
  }
  return nullptr;
}

const DicomImageDescription& DicomImage::Description() const { return state->description; }

// Sizes the vector and hands over to the pointer form, which does the checks. An index out of
// range is therefore found after the resize, and the vector is left at full size even when the
// result is false.
bool DicomImage::FrameLevels(uint32_t index, std::vector<uint16_t>* levels, DicomFailure* why) const {
  const DicomImageDescription& d = state->description;
  try {
    levels->resize(size_t(d.rows) * d.columns);
  } catch (const std::bad_alloc&) {
    Report(why, DicomFailureKind::kTooLarge, TooLarge(d.columns, d.rows));
    return false;
  }
  return FrameLevels(index, levels->data(), why);
}

// Gives a pointer into the pixel value without copying or converting it, valid as long as the
// image lives. For 64 x 64 samples of 32 bits a frame is 16384 bytes, so frame 2 starts at byte
// 32768.
bool DicomImage::FrameSamples(uint32_t index, const uint8_t** samples) const {
  const DicomImageDescription& d = state->description;
  if (d.floatBits == 0 || index >= d.frames) return false;
  const size_t frameBytes = size_t(d.rows) * d.columns * (d.floatBits / 8);
  *samples = state->frames[index][0].data + index * frameBytes;
  return true;
}

// The buffer must hold rows x columns levels. True does not mean that the frame decoded: a damaged
// one gives its placeholder, true, and kDamagedFrame in why, so callers who care must look at why
// as well.
bool DicomImage::FrameLevels(uint32_t index, uint16_t* levels, DicomFailure* why) const {
  Report(why, DicomFailureKind::kNone, "");
  const DicomImageDescription& d = state->description;
  try {
    if (index >= d.frames) Refuse(DicomFailureKind::kIncompletePixelData, "has no frame " + std::to_string(index + 1));
    if (d.floatBits != 0)
      Refuse(DicomFailureKind::kUnsupportedPixels, "holds floating-point pixel data, whose levels FrameSamples gives");
    if (index == 0) {
      std::copy(state->firstFrame.begin(), state->firstFrame.end(), levels);
      // The copy already holds the placeholder if frame 0 is damaged; this call is needed to put
      // the reason into why.
      state->Placeholder(0, levels, why);
      return true;
    }
    if (state->Placeholder(index, levels, why)) return true;
    DecodedFrame frame;
    state->Decode(index, &frame);
    state->Levels(frame, levels);
    return true;
  } catch (const Refusal& refusal) {
    Report(why, refusal.kind, refusal.text);
  } catch (const std::bad_alloc&) {
    Report(why, DicomFailureKind::kTooLarge, TooLarge(d.columns, d.rows));
  }
  return false;
}

// Reverses the level rule, then applies the table or the rescale. Level 944 with shift 1 and base
// -1024 is stored value 864, which slope 1 and intercept -1024 turn into -160. Bits lost to the
// shift do not come back, so the result is the lower edge of the values sharing that level.
double DicomImage::ModalityValue(uint16_t level) const {
  const DicomImageDescription& d = state->description;
  if (d.hasModalityLut)
    return state->modalityLut.At(std::ldexp(static_cast<double>(level), static_cast<int>(d.shift)) + static_cast<double>(d.base));
  return d.slope * (std::ldexp(static_cast<double>(level), static_cast<int>(d.shift)) + static_cast<double>(d.base)) +
         d.intercept;
}

// Fills one gray for each possible level when the mapping is a curve or a table. False leaves
// grays untouched and means that a straight line between the window's end levels does the job.
bool DicomImage::WindowGrays(std::vector<uint8_t>* grays, size_t index) const {
  const DicomImageDescription& d = state->description;
  const bool pair = index < d.windows.size();
  // The table belongs to index 0 and goes before the window there; further indexes reach the
  // remaining windows.
  const bool table = d.hasVoiLut && index == 0;
  const bool sigmoid = pair && d.floatBits == 0 && d.voiLutFunction == "SIGMOID";
  // A straight window over a table's values is no straight line over the levels.
  const bool overTable = pair && d.hasModalityLut;
  if (!table && !sigmoid && !overTable) return false;
  const DicomLut& lut = state->voiLut;
  // The highest output of the table, 4095 for 12 bits, which is scaled to 255.
  const double top = std::ldexp(1.0, static_cast<int>(lut.bits)) - 1;
  // Without a window at this index, which can happen only when the table is used, harmless numbers
  // stand in.
  const double givenCentre = pair ? d.windows[index].center : 0, givenWidth = pair ? d.windows[index].width : 1;
  // The linear rules as pydicom and the standard write them: the exact one, or the one of
  // integer values (centre - 0.5, width - 1).
  const bool exact = d.voiLutFunction == "LINEAR_EXACT" || givenWidth < 1;
  const double centre = exact ? givenCentre : givenCentre - 0.5;
  const double width = exact ? givenWidth : givenWidth - 1;
  // Centre 40 and width 400 become 39.5 and 399: -160 gives 0, 39.5 gives 127.5 and anything above
  // 239 gives 255. A given width of 1 becomes 0, but then one of the two comparisons catches each
  // value before the division.
  const auto linear = [&](double m) {
    if (m <= centre - width / 2) return 0.0;
    return m > centre + width / 2 ? 255.0 : ((m - centre) / width + 0.5) * 255.0;
  };
  grays->resize(65536);
  for (uint32_t level = 0; level < grays->size(); ++level) {
    const double m = ModalityValue(static_cast<uint16_t>(level));
    // Rounds to the nearest gray. With a negative slope the gray is turned over when stored,
    // because showInverted already counts that slope: for MONOCHROME2 it is then set, and
    // inverting gives the intended gray back.
    const double gray =
        std::floor((table     ? std::min(lut.At(m) / top, 1.0) * 255.0
                    : sigmoid ? 255.0 / (1.0 + std::exp(-4.0 * (m - givenCentre) / givenWidth))
                              : linear(m)) +
                   0.5);
    (*grays)[level] = static_cast<uint8_t>(d.slope < 0 ? 255.0 - gray : gray);
  }
  return true;
}
