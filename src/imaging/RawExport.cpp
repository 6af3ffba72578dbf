// The RAW export: the resampled 16-bit samples and their XML sidecar, written as one change.
#include "Imaging.h"
#include "ImagingInternal.h"

#include <cstdio>
#include <memory>
#include <new>

#include "Platform.h"

namespace {

// Attribute text: the markup characters as references, tab and line breaks as character
// references so that they survive, other control characters (which XML cannot carry) as
// the replacement character.
std::string XmlAttribute(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string SidecarText(const std::string& name, uint32_t sourceWidth, uint32_t sourceHeight,
                        uint32_t scaledWidth, uint32_t scaledHeight) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<file ";
  text += "name=\"" + XmlAttribute(name) + "\">\r\n";
  char sizes[160];
  std::snprintf(sizes, sizeof sizes,
                "\t<sizes>\r\n\t\t<source width=\"%d\" height=\"%d\" />\r\n"
                "\t\t<scaled width=\"%d\" height=\"%d\" />\r\n\t</sizes>\r\n",
                static_cast<int>(sourceWidth), static_cast<int>(sourceHeight),
                static_cast<int>(scaledWidth), static_cast<int>(scaledHeight));
  text += sizes;
  text += "</file>\r\n";
  return text;
}

// WriteRawWithSidecar with its progress going from `before` to `total` as the samples are
// written.
bool WritePair(const std::string& path, const RAWProcessor& samples, uint32_t sourceWidth,
               uint32_t sourceHeight, std::string* why, TaskProgress* progress, uint64_t before,
               uint64_t total) {
  if (samples.GetPixelCount() == 0) {
    if (why != nullptr) *why = "no samples to write";
    return false;
  }
  const std::string sidecar =
      SidecarText(path, sourceWidth, sourceHeight, samples.width, samples.height);
  const uint64_t count = samples.GetPixelCount();
  const auto goOn = [progress, before, total, count](uint32_t written) {
    ReportProgress(progress, before + (total - before) * written / count, total);
    return !IsCancelled(progress);
  };
  const bool written = ReplaceFilePair(
      path, [&](int fd) { return samples.WriteSamples(fd, goOn); }, path + ".xml",
      [&sidecar](int fd) { return WriteAllBytes(fd, sidecar.data(), sidecar.size()); }, why);
  if (!written && IsCancelled(progress) && why != nullptr) *why = "was cancelled";
  return written;
}

}  // namespace

bool WriteRawWithSidecar(const std::string& path, const RAWProcessor& samples,
                         uint32_t sourceWidth, uint32_t sourceHeight, std::string* why,
                         TaskProgress* progress) {
  return WritePair(path, samples, sourceWidth, sourceHeight, why, progress, 0,
                   samples.GetPixelCount());
}

RawKernel RawKernelForResizeMethod(int method) {
  // Indexed by the viewer's resize method: box ("Nearest"), bilinear, bicubic, Lanczos-3.
  static constexpr RawKernel kKernels[] = {kRawBox, kRawBilinear, kRawBicubic, kRawLanczos3};
  return method >= 0 && method < 4 ? kKernels[method] : kRawBox;
}

RawExportOutcome imaging_internal::ExportResampled(
    RAWProcessor& source, uint32_t width, uint32_t height, int resizeMethod, bool invertLevels,
    std::string* why, TaskProgress* progress, const ResampledWriter& write) {
  if (source.GetPixelCount() == 0 || source.width == 0 || width == 0 || height == 0) {
    return RawExportOutcome::NothingToWrite;
  }
  // The resampled samples are held whole until written: a size the store refuses (4 GiB or
  // more, or beyond the int range) or memory that cannot be had is too large.
  if (width > INT32_MAX || height > INT32_MAX) return RawExportOutcome::TooLarge;
  if (IsCancelled(progress)) return RawExportOutcome::Cancelled;
  std::unique_ptr<RAWProcessor> copy;
  try {
    copy.reset(source.Rescale(static_cast<int>(width), static_cast<int>(height),
                              RawKernelForResizeMethod(resizeMethod)));
  } catch (const std::bad_alloc&) {
    copy.reset();
  }
  if (copy == nullptr) {
    if (why != nullptr) *why = "not enough memory";
    return RawExportOutcome::TooLarge;
  }
  if (invertLevels) copy->InvertLevels();
  // The resampling is the first quarter of the progress, the write the rest.
  const uint64_t count = copy->GetPixelCount();
  ReportProgress(progress, count, count * 4);
  if (IsCancelled(progress)) return RawExportOutcome::Cancelled;
  if (write(*copy, count, count * 4)) return RawExportOutcome::Written;
  return IsCancelled(progress) ? RawExportOutcome::Cancelled : RawExportOutcome::Failed;
}

RawExportOutcome ExportRaw(RAWProcessor& source, uint32_t width, uint32_t height,
                           int resizeMethod, bool invertLevels, const std::string& path,
                           std::string* why, TaskProgress* progress) {
  // A RAW file without its sizes cannot be read back, so both are one change.
  return imaging_internal::ExportResampled(
      source, width, height, resizeMethod, invertLevels, why, progress,
      [&](const RAWProcessor& copy, uint64_t before, uint64_t total) {
        return WritePair(path, copy, source.width, source.height, why, progress, before, total);
      });
}
