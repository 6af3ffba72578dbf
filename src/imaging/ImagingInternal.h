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
// The same at position (pread), leaving the file position as it was.
bool ReadExactlyAt(int fd, uint8_t* at, uint64_t size, uint64_t position);

}  // namespace imaging_internal

namespace imaging_internal {

// The rows of the format table, each defined beside its loader.
extern const ImageFormat kRawFormat;
extern const ImageFormat kDicomFormat;

// The log line of a multi-frame image: "3 frames: Page Down / Page Up step through them.\n".
std::string FramesNote(uint32_t frames);
// The log line of float samples that are not finite: "2 samples are not finite (NaN or
// infinite): shown at level 0.\n".
std::string NonFiniteNote(uint64_t count);

}  // namespace imaging_internal
