// The TIFF export: the resampled 16-bit samples of the RAW export as one grey TIFF file, with
// the pixel spacing as its resolution.
#include "Imaging.h"
#include "ImagingInternal.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>

#include "Platform.h"

namespace {

constexpr uint64_t kStripBytes = uint64_t{1} << 18;

bool WriteSamples(int fd, const std::string& path, const RAWProcessor& samples,
                  const PixelSize& spacing) {
  const uint32_t width = samples.width;
  const uint32_t height = samples.height;
  const uint64_t rowBytes = uint64_t{width} * 2;
  // Room for the directory and the strip tables besides the samples.
  const bool big = rowBytes * height > UINT32_MAX - (uint64_t{1} << 20);
  imaging_internal::TiffHandle tiff(fd, path, big ? "w8l" : "wl");
  TIFF* tif = tiff.get();
  if (tif == nullptr) return false;
  const uint32_t rowsPerStrip =
      static_cast<uint32_t>(std::clamp<uint64_t>(kStripBytes / rowBytes, 1, height));
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  TIFFSetField(tif, TIFFTAG_SOFTWARE, "Quorvel");
  if (spacing.yMm > 0.0 && spacing.xMm > 0.0) {
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 10.0 / spacing.xMm);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 10.0 / spacing.yMm);
  }
  const uint16_t* rows = samples.GetPixels();
  for (uint32_t row = 0, strip = 0; row < height; row += rowsPerStrip, ++strip) {
    const uint32_t count = std::min(rowsPerStrip, height - row);
    // Written in the machine's own byte order, so libtiff leaves the samples as they are.
    void* at = const_cast<uint16_t*>(rows + size_t{row} * width);
    if (TIFFWriteEncodedStrip(tif, strip, at, tmsize_t(count * rowBytes)) < 0) return false;
  }
  return TIFFWriteDirectory(tif) == 1 && tiff.Close();
}

}  // namespace

bool WriteTiff16(const std::string& path, const RAWProcessor& samples,
                 const PixelSize& spacing, std::string* why) {
  if (samples.GetPixelCount() == 0 || samples.width == 0 || samples.height == 0) {
    if (why != nullptr) *why = "no samples to write";
    return false;
  }
  return ReplaceFile(
      path, [&](int fd) { return WriteSamples(fd, path, samples, spacing); }, why);
}

RawExportOutcome ExportTiff(RAWProcessor& source, uint32_t width, uint32_t height,
                            int resizeMethod, bool invertLevels,
                            const PixelSize& sourceSpacing, const std::string& path,
                            std::string* why, TaskProgress* progress) {
  return imaging_internal::ExportResampled(
      source, width, height, resizeMethod, invertLevels, why, progress,
      [&](const RAWProcessor& copy, uint64_t, uint64_t) {
        // The written pixels cover the source's extent: their spacing grows as they shrink.
        PixelSize spacing;
        spacing.yMm = sourceSpacing.yMm * source.height / copy.height;
        spacing.xMm = sourceSpacing.xMm * source.width / copy.width;
        return WriteTiff16(path, copy, spacing, why);
      });
}
