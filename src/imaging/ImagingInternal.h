// What the imaging layer's own sources share; not part of its contract.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "Imaging.h"

namespace imaging_internal {

// An open file descriptor, closed with its owner.
class FileHandle {
public:
  FileHandle() = default;
  explicit FileHandle(int fd) : descriptor(fd) {}
  FileHandle(FileHandle&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    std::swap(descriptor, other.descriptor);
    return *this;
  }
  ~FileHandle() {
    if (descriptor >= 0) close(descriptor);
  }
  int fd() const { return descriptor; }

private:
  int descriptor = -1;
};

// CheckImageFile with the file left open for reading (blocking reads again) on Loaded.
LoadResult OpenImageFile(const std::string& path, FileHandle* file, uint64_t* size);

// Reads exactly size bytes; false on an error or an early end of the file.
bool ReadExactly(int fd, uint8_t* at, size_t size);
// The same at position (pread), leaving the file position as it was.
bool ReadExactlyAt(int fd, uint8_t* at, uint64_t size, uint64_t position);


}  // namespace imaging_internal

namespace imaging_internal {

// Writes the resampled copy; before and total are the progress made so far and the whole, for
// a writer that reports its own. False when the write failed or was cancelled.
using ResampledWriter =
    std::function<bool(const RAWProcessor& copy, uint64_t before, uint64_t total)>;
// The step both exports share: the store resampled to width x height with the kernel of the
// resize method, its levels inverted when invertLevels, then handed to write; the resampling
// is the first quarter of the progress (may be null). NothingToWrite, TooLarge and Cancelled
// as ExportRaw says; Failed when write is false otherwise. The store is not changed.
RawExportOutcome ExportResampled(RAWProcessor& source, uint32_t width, uint32_t height,
                                 int resizeMethod, bool invertLevels, std::string* why,
                                 TaskProgress* progress, const ResampledWriter& write);

// The frame hand-over every row shares: fill writes the count levels of a frame (width x
// height, or more for a RAW remainder) into a buffer of their own and returns its result
// (width and height are set on it); a loaded frame then goes to the store. OutOfMemory when
// the buffer or the store's counting cannot be had; the store is unchanged on every failure.
LoadResult AdoptFrame(RAWProcessor& store, size_t count, uint32_t width, uint32_t height,
                      const std::function<LoadResult(uint16_t* levels)>& fill);

// The rows of the format table, each defined beside its loader.
extern const ImageFormat kRawFormat;
extern const ImageFormat kDicomFormat;
extern const ImageFormat kTiffFormat;

}  // namespace imaging_internal

struct tiff;  // libtiff's TIFF

namespace imaging_internal {

// A libtiff handle on an open file descriptor, which it reads and writes with pread and
// pwrite at a position of its own: several handles may share one descriptor on different
// threads. libtiff's messages never reach the standard error stream; the first error of the
// handle is kept as the cause of a failure. The descriptor is not closed with the handle.
class TiffHandle {
public:
  // mode as TIFFClientOpen takes it ("rmh", "w"); name is what libtiff's messages call the
  // file. get() is null when libtiff refuses the file (error() says why).
  TiffHandle(int fd, const std::string& name, const char* mode);
  ~TiffHandle();
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;

  struct tiff* get() const { return handle; }
  // libtiff's first error on this handle, "" when there was none.
  const std::string& error() const { return channel.firstError; }
  // Closes the handle, flushing what a writing handle still holds; false when that fails.
  bool Close();

  // What libtiff's client procedures work on (TiffHandle.cpp).
  struct Channel {
    int fd;
    std::string name;  // dropped from the start of libtiff's messages
    uint64_t position = 0;
    std::string firstError;
  };

private:
  Channel channel;
  struct tiff* handle = nullptr;
};

// The log line of a multi-frame image: "3 frames: Page Down / Page Up step through them.\n".
std::string FramesNote(uint32_t frames);
// The log line of float samples that are not finite: "2 samples are not finite (NaN or
// infinite): shown at level 0.\n".
std::string NonFiniteNote(uint64_t count);

}  // namespace imaging_internal
