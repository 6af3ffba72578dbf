#include "FileBytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Imaging.h"

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
  uint64_t size = 0;
  LoadResult checked = CheckImageFile(path, &size);
  if (checked.ok() && size >= (uint64_t(1) << 32)) checked.reason = LoadReason::TooLarge;
  if (!checked.ok()) {
    *why = LoadFailureText(checked);
    return false;
  }
  // The check left the file closed; opened again it is the regular file just examined, or
  // the read below fails.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  bytes->resize(size_t(size));
  size_t done = 0;
  while (fd >= 0 && done < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  if (fd >= 0) close(fd);
  if (fd < 0 || done != bytes->size()) {
    *why = LoadFailureText(LoadResult{LoadReason::ReadError});
    return false;
  }
  return true;
}
