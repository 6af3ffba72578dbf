// File replacement through a temporary file beside the target (POSIX, with Linux's unnamed
// temporary files where the file system offers them).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform.h"

namespace {

std::atomic<bool> unnamedAllowed{true};
std::atomic<unsigned> serialCounter{0};

// Symbolic links followed before the target counts as a loop, as the system's own limit.
constexpr int kMaxLinkHops = 40;
// Room that ".<pid>.<serial>.tmp" and the leading '.' need inside one file name.
constexpr size_t kSuffixRoom = 1 + 1 + 10 + 1 + 10 + 4;

void SetWhy(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

void SetWhyErrno(std::string* why, int error) {
  if (why == nullptr) return;
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: *why = "permission denied"; break;
    case ENOENT:
    case ENOTDIR: *why = "no such folder"; break;
    case ELOOP: *why = "too many levels of symbolic links"; break;
    default: *why = std::strerror(error);
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start every temporary name of this target shares: ".<name>.", the name cut so that the
// whole temporary name still fits the system's limit for one name.
std::string TemporaryPrefix(const std::string& name) {
  const size_t room = NAME_MAX - kSuffixRoom;
  return "." + name.substr(0, room) + ".";
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The pid of a temporary name "<prefix><pid>.<serial>.tmp", or 0 when the name is not one.
pid_t TemporaryOwner(const std::string& entry, const std::string& prefix) {
  const std::string tail = ".tmp";
  if (entry.size() <= prefix.size() + tail.size() || entry.compare(0, prefix.size(), prefix) != 0 ||
      entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
    return 0;
  const std::string middle = entry.substr(prefix.size(), entry.size() - prefix.size() - tail.size());
  const size_t dot = middle.find('.');
  if (dot == std::string::npos || !AllDigits(middle.substr(0, dot)) ||
      !AllDigits(middle.substr(dot + 1)) || dot > 10)
    return 0;
  const long pid = std::strtol(middle.substr(0, dot).c_str(), nullptr, 10);
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// Removes temporaries of the target left by processes that are gone. A live process may be
// writing its own, so those stay, and so do ours.
void RemoveStaleTemporaries(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = TemporaryPrefix(name);
  while (const dirent* entry = readdir(dir)) {
    const pid_t owner = TemporaryOwner(entry->d_name, prefix);
    if (owner == 0 || owner == getpid()) continue;
    if (kill(owner, 0) == 0 || errno != ESRCH) continue;
    unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

// Whether we may change an existing file: the system's answer, and for root (to whom the
// system says yes to everything) the rule it applies to execute bits: at least one write bit.
bool MayWrite(const std::string& path, const struct stat& info) {
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
  return geteuid() != 0 || (info.st_mode & 0222) != 0;
}

// Whether new files can be made in the folder (empty: the current one).
bool FolderTakesFiles(const std::string& folder, std::string* why) {
  const char* name = folder.empty() ? "." : folder.c_str();
  struct stat info;
  if (stat(name, &info) != 0 || !S_ISDIR(info.st_mode)) {
    SetWhy(why, "no such folder");
    return false;
  }
  if (faccessat(AT_FDCWD, name, W_OK | X_OK, AT_EACCESS) != 0) {
    SetWhy(why, "permission denied");
    return false;
  }
  return true;
}

// What a target name stands for once its symbolic links are followed.
struct ResolvedTarget {
  std::string path;  // the file that is replaced (the end of the link chain)
  bool exists = false;
  struct stat info {};
};

bool Resolve(const std::string& given, ResolvedTarget* target, std::string* why) {
  if (given.empty() || given.back() == '/') {
    SetWhy(why, "no file name");
    return false;
  }
  std::string path = given;
  for (int hop = 0;; ++hop) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        SetWhyErrno(why, errno);
        return false;
      }
      target->path = path;  // missing (perhaps at the end of a dangling link): created anew
      target->exists = false;
      return FolderTakesFiles(FolderOf(path), why);
    }
    if (!S_ISLNK(info.st_mode)) {
      target->path = path;
      target->exists = true;
      target->info = info;
      break;
    }
    if (hop == kMaxLinkHops) {
      SetWhy(why, "too many levels of symbolic links");
      return false;
    }
    std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
    const ssize_t length = readlink(path.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<size_t>(length) >= link.size()) {
      SetWhyErrno(why, length < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    link.resize(static_cast<size_t>(length));
    path = link.front() == '/' ? link : FolderOf(path) + link;
  }
  if (S_ISDIR(target->info.st_mode)) {
    SetWhy(why, "is a folder");
    return false;
  }
  if (!S_ISREG(target->info.st_mode)) {
    SetWhy(why, "is not a regular file");
    return false;
  }
  if (!MayWrite(target->path, target->info)) {
    SetWhy(why, "permission denied");
    return false;
  }
  return FolderTakesFiles(FolderOf(target->path), why);
}

// One new version of a target, from its temporary file to its place.
class PendingFile {
public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (fd >= 0) close(fd);
    if (!temporary.empty()) unlink(temporary.c_str());
    if (!backup.empty()) unlink(backup.c_str());
  }

  // Resolves and checks the target and clears stale temporaries beside it.
  bool Prepare(const std::string& path, std::string* why) {
    if (!Resolve(path, &target, why)) return false;
    folder = FolderOf(target.path);
    RemoveStaleTemporaries(folder, NameOf(target.path));
    return true;
  }

  // Creates the temporary file, lets `write` fill it and makes it durable. An unnamed file
  // stays open (it is named in Commit); a named one is closed here, its close checked.
  bool Fill(const FileContentWriter& write, std::string* why) {
    if (!Create(why)) return false;
    if (!write(fd)) {
      SetWhy(why, errno != 0 ? std::strerror(errno) : "write failed");
      return false;
    }
    // A full disk or a quota may show only when the data reaches the device.
    if (fsync(fd) != 0) {
      SetWhyErrno(why, errno);
      return false;
    }
    if (temporary.empty()) return true;
    return CloseChecked(why);
  }

  // Keeps the old target reachable under a temporary name until the change is complete, so
  // that Restore can put it back. Without a hard link (some file systems) nothing is kept.
  void KeepOld() {
    if (!target.exists) return;
    const std::string name = TemporaryName();
    if (link(target.path.c_str(), name.c_str()) == 0) backup = name;
  }

  // Puts the new file in the target's place.
  bool Commit(std::string* why) {
    if (temporary.empty()) {
      // An unnamed file: a missing target is created by naming the file after it, an
      // existing one first gets a temporary name to rename over it.
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      if (!target.exists &&
          linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        created = true;
        if (!CloseChecked(why)) {
          unlink(target.path.c_str());
          created = false;
          return false;
        }
        return true;
      }
      const std::string name = TemporaryName();
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        SetWhyErrno(why, errno);
        return false;
      }
      temporary = name;
      if (!CloseChecked(why)) return false;
    }
    if (rename(temporary.c_str(), target.path.c_str()) != 0) {
      SetWhyErrno(why, errno);
      return false;
    }
    temporary.clear();
    created = !target.exists;
    return true;
  }

  // Undoes a Commit: the old file back in place, or the new one removed when there was none.
  void Restore() {
    if (!backup.empty()) {
      if (rename(backup.c_str(), target.path.c_str()) == 0) backup.clear();
    } else if (created) {
      unlink(target.path.c_str());
    }
  }

private:
  std::string TemporaryName() const {
    return folder + TemporaryPrefix(NameOf(target.path)) + std::to_string(getpid()) + "." +
           std::to_string(serialCounter++) + ".tmp";
  }

  bool Create(std::string* why) {
    const mode_t mode = target.exists ? (target.info.st_mode & 07777) : 0666;
    const std::string where = folder.empty() ? "." : folder;
    if (unnamedAllowed && access("/proc/self/fd", X_OK) == 0) {
      fd = open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      const std::string name = TemporaryName();
      fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd >= 0) {
        temporary = name;
      } else if (errno != EEXIST) {
        SetWhyErrno(why, errno);
        return false;
      }
    }
    if (fd < 0) {
      SetWhy(why, "no free temporary name");
      return false;
    }
    if (target.exists) {
      // Root may give the file back to its owner; for anyone else this is the owner already.
      if (geteuid() == 0 && (target.info.st_uid != 0 || target.info.st_gid != 0) &&
          fchown(fd, target.info.st_uid, target.info.st_gid) != 0) {
        SetWhyErrno(why, errno);
        return false;
      }
      if (fchmod(fd, mode) != 0) {
        SetWhyErrno(why, errno);
        return false;
      }
    }
    errno = 0;
    return true;
  }

  bool CloseChecked(std::string* why) {
    const int closing = fd;
    fd = -1;
    if (close(closing) != 0) {
      SetWhyErrno(why, errno);
      return false;
    }
    return true;
  }

  ResolvedTarget target;
  std::string folder;     // the target's folder with its '/', empty for the current one
  int fd = -1;            // the open temporary file
  std::string temporary;  // its name; empty while it is unnamed or once it took its place
  std::string backup;     // second name of the old target while a pair is committed
  bool created = false;   // the commit made a file where there was none
};

}  // namespace

bool WriteAllBytes(int fd, const void* bytes, size_t size) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t written = write(fd, at, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    at += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool TargetReplaceable(const std::string& path, std::string* why) {
  ResolvedTarget target;
  return Resolve(path, &target, why);
}

bool ReplaceFile(const std::string& path, const FileContentWriter& write, std::string* why) {
  PendingFile file;
  return file.Prepare(path, why) && file.Fill(write, why) && file.Commit(why);
}

bool ReplaceFilePair(const std::string& first, const FileContentWriter& writeFirst,
                     const std::string& second, const FileContentWriter& writeSecond,
                     std::string* why) {
  PendingFile one, two;
  if (!one.Prepare(first, why) || !two.Prepare(second, why)) return false;
  if (!one.Fill(writeFirst, why) || !two.Fill(writeSecond, why)) return false;
  one.KeepOld();
  if (!one.Commit(why)) return false;
  if (!two.Commit(why)) {
    one.Restore();
    return false;
  }
  return true;
}

void AllowUnnamedTemporaryFiles(bool allowed) { unnamedAllowed = allowed; }
