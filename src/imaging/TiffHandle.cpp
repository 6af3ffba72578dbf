// libtiff handles on a file descriptor: positioned reads and writes, so that threads may each
// decode their own strips through a handle of their own, and messages kept instead of printed.
#include "ImagingInternal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

using Channel = imaging_internal::TiffHandle::Channel;

tmsize_t ReadBytes(thandle_t self, void* bytes, tmsize_t size) {
  Channel& c = *static_cast<Channel*>(self);
  tmsize_t done = 0;
  while (done < size) {
    const ssize_t got = pread(c.fd, static_cast<uint8_t*>(bytes) + done, size_t(size - done),
                              static_cast<off_t>(c.position));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
    c.position += uint64_t(got);
  }
  return done;
}

tmsize_t WriteBytes(thandle_t self, void* bytes, tmsize_t size) {
  Channel& c = *static_cast<Channel*>(self);
  tmsize_t done = 0;
  while (done < size) {
    const ssize_t put = pwrite(c.fd, static_cast<const uint8_t*>(bytes) + done,
                               size_t(size - done), static_cast<off_t>(c.position));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return -1;
    done += put;
    c.position += uint64_t(put);
  }
  return done;
}

uint64_t FileSize(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? uint64_t(info.st_size) : 0;
}

toff_t SeekTo(thandle_t self, toff_t offset, int whence) {
  Channel& c = *static_cast<Channel*>(self);
  switch (whence) {
    case SEEK_SET: c.position = offset; break;
    case SEEK_CUR: c.position += offset; break;
    case SEEK_END: c.position = FileSize(c.fd) + offset; break;
    default: return toff_t(-1);
  }
  return c.position;
}

toff_t SizeOf(thandle_t self) { return FileSize(static_cast<Channel*>(self)->fd); }

int CloseNothing(thandle_t) { return 0; }  // the descriptor belongs to the caller

int MapNothing(thandle_t, void**, toff_t*) { return 0; }

void UnmapNothing(thandle_t, void*, toff_t) {}

int KeepFirstError(TIFF*, void* self, const char*, const char* format, va_list args) {
  Channel& c = *static_cast<Channel*>(self);
  if (c.firstError.empty()) {
    char text[400];
    std::vsnprintf(text, sizeof text, format, args);
    c.firstError = text;
    // The user reads the cause after the file's name already.
    const std::string named = c.name + ": ";
    if (c.firstError.compare(0, named.size(), named) == 0) c.firstError.erase(0, named.size());
  }
  return 1;  // handled: the process-wide handlers are not called
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The few messages libtiff raises without a handle at hand go to its process-wide handlers,
// which print by default.
void SilenceProcessHandlers() {
  static const bool silenced = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)silenced;
}

}  // namespace

namespace imaging_internal {

TiffHandle::TiffHandle(int fd, const std::string& name, const char* mode) {
  SilenceProcessHandlers();
  channel.fd = fd;
  channel.name = name;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    channel.firstError = "not enough memory";
    return;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepFirstError, &channel);
  TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, &channel);
  handle = TIFFClientOpenExt(name.c_str(), mode, &channel, ReadBytes, WriteBytes, SeekTo,
                             CloseNothing, SizeOf, MapNothing, UnmapNothing, options);
  TIFFOpenOptionsFree(options);
}

TiffHandle::~TiffHandle() { Close(); }

bool TiffHandle::Close() {
  if (handle == nullptr) return true;
  // TIFFClose reports no failure of its flush; TIFFFlush first does.
  const bool flushed = TIFFGetMode(handle) == O_RDONLY || TIFFFlush(handle) == 1;
  TIFFClose(handle);
  handle = nullptr;
  return flushed && channel.firstError.empty();
}

}  // namespace imaging_internal
