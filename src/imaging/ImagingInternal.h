// What the imaging layer's own sources share; not part of its contract.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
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

// A long read goes in pieces of this many bytes, a few milliseconds of reading each.
constexpr size_t kReadPiece = size_t(4) << 20;
// ReadExactly piece by piece: after each piece progress (may be null) is told of the bytes
// read so far out of total (0: size), and before each it is asked for a cancel. Loaded,
// ReadError or Cancelled.
LoadReason ReadInPieces(int fd, uint8_t* at, size_t size, TaskProgress* progress,
                        uint64_t total = 0);

}  // namespace imaging_internal

namespace imaging_internal {

// The rows of the format table, each defined beside its loader.
extern const ImageFormat kRawFormat;
extern const ImageFormat kDicomFormat;

}  // namespace imaging_internal
