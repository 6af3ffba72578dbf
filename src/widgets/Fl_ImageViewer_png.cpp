// The viewer's 8-bit grayscale PNG export.
#include "Fl_ImageViewer.h"

#include "Platform.h"

#include <FL/Fl_Image.H>
#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct GrayRows {
  const unsigned char* pixels;  // first pixel of the top row
  int width, height;
  int depth;                    // bytes per pixel; the first one is the gray level
  size_t strideInBytes;
};

// Encodes the rows into fp. Kept free of objects with destructors: libpng leaves through
// longjmp on any error, including a failed write.
bool EncodeGray(FILE* fp, const GrayRows& img, unsigned char* row) {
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
  png_set_IHDR(png, info, (png_uint_32)img.width, (png_uint_32)img.height, 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < img.height; ++r) {
    const unsigned char* src = img.pixels + (size_t)r * img.strideInBytes;
    for (int x = 0; x < img.width; ++x) row[x] = src[(size_t)x * (size_t)img.depth];
    png_write_row(png, row);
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

}  // namespace

bool Fl_ImageViewer::savetopng(const wchar_t* path) {
  if (!display.image || !path) return false;
  const char* narrow = ToNarrow(path);
  if (!narrow || !*narrow) return false;
  mode_t mode;
  const std::string target = FinalPath(narrow, &mode);
  if (target.empty()) return false;

  const int depth = display.image->d();
  if (depth < 1 || display.image->w() <= 0 || display.image->h() <= 0) return false;
  GrayRows rows{display.image->array, display.image->w(), display.image->h(), depth,
                display.image->ld() ? (size_t)display.image->ld()
                                   : (size_t)display.image->w() * (size_t)depth};
  std::vector<unsigned char> row((size_t)rows.width);

  std::string temp;
  const int fd = CreateTemporary(target, mode, &temp);
  if (fd < 0) return false;
  FILE* fp = fdopen(fd, "wb");
  if (!fp) {
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  bool ok = EncodeGray(fp, rows, row.data());
  // The file must be complete on disk before it may replace the target.
  ok = ok && fflush(fp) == 0 && fsync(fileno(fp)) == 0;
  ok = (fclose(fp) == 0) && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}
