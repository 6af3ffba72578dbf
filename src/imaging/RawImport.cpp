// Opening and reading image files without blocking, and the texts of the load reasons.
#include "Imaging.h"
#include "ImagingInternal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Turns a path into a descriptor of a regular file, or into a LoadReason that says why not.
// OpenImageFile checks the kind by name, opens, then checks again on the descriptor;
// CheckImageFile runs the same steps just for the verdict and the size. The two read loops work on
// a descriptor that is already open and report plain success or failure, so their callers choose
// the reason. LoadFailureText turns a result into words.
LoadReason ReasonOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return LoadReason::NoSuchFile;
    case EACCES:
    case EPERM: return LoadReason::PermissionDenied;
    case ELOOP: return LoadReason::SymlinkLoop;
    case EISDIR: return LoadReason::IsFolder;
    case ENXIO:
    case ENODEV: return LoadReason::NotRegularFile;  // a socket or a device without driver
    default: return LoadReason::ReadError;
  }
}

// Loaded here means only that the kind is acceptable; nothing has been read yet.
LoadReason ReasonOfKind(mode_t mode) {
  if (S_ISDIR(mode)) return LoadReason::IsFolder;
  if (!S_ISREG(mode)) return LoadReason::NotRegularFile;
  return LoadReason::Loaded;
}

}  // namespace

namespace imaging_internal {

// On failure neither *file nor *size is written, as both are set after the last check. size may be
// null.
LoadResult OpenImageFile(const std::string& path, FileHandle* file, uint64_t* size) {
  struct stat info;
  // stat follows symbolic links, so a link is judged by its target. Checking before open keeps
  // devices and pipes from being opened at all in the usual case.
  if (stat(path.c_str(), &info) != 0) return {ReasonOfErrno(errno)};
  if (const LoadReason kind = ReasonOfKind(info.st_mode); kind != LoadReason::Loaded)
    return {kind};
  // Checked again on the open file: the name may have been given to a pipe in the meantime,
  // and the non-blocking open cannot wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {ReasonOfErrno(errno)};
  FileHandle opened(fd);
  if (fstat(fd, &info) != 0) return {LoadReason::ReadError};
  if (const LoadReason kind = ReasonOfKind(info.st_mode); kind != LoadReason::Loaded)
    return {kind};
  // O_NONBLOCK was needed only for the open; the other status flags are kept.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return {LoadReason::ReadError};
  if (size != nullptr) *size = static_cast<uint64_t>(info.st_size);
  *file = std::move(opened);
  return {};
}

// A read may deliver less than asked: with size 10 and a first read of 4, the loop goes on for the
// remaining 6. End of file before that gives false, with the buffer partly filled. Size 0 succeeds
// without reading.
bool ReadExactly(int fd, uint8_t* at, size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// pread leaves the descriptor's own offset alone, so position must advance here along with at.
bool ReadExactlyAt(int fd, uint8_t* at, uint64_t size, uint64_t position) {
  while (size > 0) {
    const ssize_t got = pread(fd, at, size, static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<uint64_t>(got);
    position += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace imaging_internal

using imaging_internal::FileHandle;

std::string LoadFailureText(const LoadResult& result) {
  switch (result.reason) {
    case LoadReason::Loaded: return "";
    case LoadReason::NoSuchFile: return "no such file";
    case LoadReason::IsFolder: return "is a folder";
    case LoadReason::NotRegularFile: return "is not a regular file";
    case LoadReason::PermissionDenied: return "permission denied";
    case LoadReason::SymlinkLoop: return "too many levels of symbolic links";
    case LoadReason::Empty: return "is empty";
    case LoadReason::TooLarge: return "is too large";
    case LoadReason::NoWholeRow: return "holds no whole row";
    case LoadReason::ReadError: return "read error";
    case LoadReason::OutOfMemory:
      return "not enough memory for an image of " + std::to_string(result.width) + " x " +
             std::to_string(result.height);
    case LoadReason::NotDicom: return "is not a DICOM file";
    case LoadReason::DicomRefused:
    case LoadReason::Refused: return result.cause;
    case LoadReason::Cancelled: return "was cancelled";
  }
  // Reached only by a value outside the listed reasons.
  return "";
}

LoadResult CheckImageFile(const std::string& path, uint64_t* size) {
  FileHandle file;
  return imaging_internal::OpenImageFile(path, &file, size);
}
