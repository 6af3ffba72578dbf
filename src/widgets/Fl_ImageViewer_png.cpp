// The viewer's 8-bit grayscale PNG export.
#include "Fl_ImageViewer.h"

#include "Platform.h"

#include <FL/Fl_Image.H>
#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Fills rowCount packed rows of `width` gray bytes, starting at row firstRow, into out; false
// stops the write, which then fails (the imaging layer's GrayStripSource).
using StripSource =
    std::function<bool(std::uint32_t firstRow, std::uint32_t rowCount, std::uint8_t* out)>;

// Rows asked of the strip source at a time.
constexpr std::uint32_t kStripRows = 64;

// The display image's gray rows (the first byte of each pixel), computed strip by strip from
// the source with the arithmetic of its tiles.
StripSource DisplayStrips(const std::shared_ptr<const TileView>& view) {
  const std::unique_ptr<GenericFilter> filter(CreateResizeFilter(static_cast<int>(view->kernel)));
  if (!filter) return nullptr;
  auto resampler = std::make_shared<const RegionResampler>(
      *filter, view->channels, view->srcW, view->srcH, view->dstW, view->dstH,
      RegionResampler::Region{0, view->dstW, 0, view->dstH});
  if (!resampler->valid()) return nullptr;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>();
  return [view, resampler, pixels](std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
    const std::uint32_t w = view->dstW, channels = view->channels;
    if (channels == 1)
      return resampler->render(view->sourceImage(), first, first + count,
                               ByteImage{out, w, count, 1, w});
    pixels->resize(std::size_t(w) * count * channels);
    if (!resampler->render(view->sourceImage(), first, first + count,
                           ByteImage{pixels->data(), w, count, channels, std::size_t(w) * channels}))
      return false;
    for (std::size_t i = 0; i < std::size_t(w) * count; ++i) out[i] = (*pixels)[i * channels];
    return true;
  };
}

// Encodes the rows into fp, one strip of `strip` (width × kStripRows bytes) at a time. Kept
// free of objects with destructors: libpng leaves through longjmp on any error, including a
// failed write.
bool EncodeGray(FILE* fp, std::uint32_t width, std::uint32_t height, const StripSource& strips,
                unsigned char* strip) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t first = 0; first < height; first += kStripRows) {
    const std::uint32_t count = std::min(kStripRows, height - first);
    if (!strips(first, count, strip)) {
      png_destroy_write_struct(&png, &info);
      return false;
    }
    for (std::uint32_t r = 0; r < count; ++r) png_write_row(png, strip + std::size_t(r) * width);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The file that is finally replaced: an existing target is followed through symbolic links so
// that a link stays a link. Empty when the target exists but is not a regular file (a
// directory or a device must not be renamed over).
std::string FinalPath(const std::string& target, mode_t* mode) {
  struct stat st;
  *mode = 0666;  // new files get the usual permissions, less the umask
  if (stat(target.c_str(), &st) != 0) return target;
  if (!S_ISREG(st.st_mode)) return std::string();
  *mode = st.st_mode & 07777;
  char* resolved = realpath(target.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string path(resolved);
  free(resolved);
  return path;
}

// Creates a new, exclusive temporary file beside path; -1 on failure.
int CreateTemporary(const std::string& path, mode_t mode, std::string* tempPath) {
  static std::atomic<unsigned> serial{0};
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tempPath = folder + "." + base + "." + std::to_string(getpid()) + "." +
                std::to_string(serial++) + ".tmp";
    const int fd = open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (mode != 0666 && fchmod(fd, mode) != 0) {
        close(fd);
        unlink(tempPath->c_str());
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Streams the picture to libpng strip by strip, into a file that replaces path only when
// complete (the signature of the imaging layer's gray PNG writer, which takes its place).
bool WriteStrips(const std::string& path, std::uint32_t width, std::uint32_t height,
                 const StripSource& strips) {
  mode_t mode;
  const std::string target = FinalPath(path, &mode);
  if (target.empty()) return false;
  std::vector<unsigned char> strip;
  try {
    strip.resize(std::size_t(width) * kStripRows);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::string temp;
  const int fd = CreateTemporary(target, mode, &temp);
  if (fd < 0) return false;
  FILE* fp = fdopen(fd, "wb");
  if (!fp) {
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  bool ok = EncodeGray(fp, width, height, strips, strip.data());
  // The file must be complete on disk before it may replace the target.
  ok = ok && fflush(fp) == 0 && fsync(fileno(fp)) == 0;
  ok = (fclose(fp) == 0) && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

bool Fl_ImageViewer::savetopng(const wchar_t* path) {
  std::shared_ptr<const TileView> shown;
  {
    std::lock_guard<std::mutex> lock(viewMutex);
    shown = view;
  }
  if (!shown || !path) return false;
  const char* narrow = ToNarrow(path);
  if (!narrow || !*narrow) return false;
  StripSource strips;
  try {
    strips = DisplayStrips(shown);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return strips && WriteStrips(narrow, shown->dstW, shown->dstH, strips);
}
