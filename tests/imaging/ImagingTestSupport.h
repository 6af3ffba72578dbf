// Scratch folders, file helpers and child processes for the imaging layer's tests.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../support/ProcessLimits.h"
#include "Imaging.h"

// A RAW layout with every field given.
inline RawLayout LayoutOf(uint32_t width, uint32_t height, SampleType sample = SampleType::U16,
                          bool bigEndian = false, uint64_t offset = 0, uint32_t frames = 1) {
  RawLayout layout;
  layout.width = width;
  layout.height = height;
  layout.sample = sample;
  layout.bigEndian = bigEndian;
  layout.offset = offset;
  layout.frames = frames;
  return layout;
}

// A fresh folder, removed with everything in it at the end of the test.
class ScratchFolder {
public:
  ScratchFolder() {
    char pattern[] = "/tmp/quorvel-imaging-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Every name in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Runs body in a child process and returns its exit status (-1 when it did not exit on its
// own). The child leaves with _exit, so nothing of the test's own state is torn down twice.
// The child's OpenMP loops run on one thread: the parent's thread team does not exist there.
inline int RunInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    omp_set_num_threads(1);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs work in a child process and kills it with SIGKILL: at the moment work calls stop (the
// child then waits there), or, for a delay of 0 ms or more, after that time wherever the child
// is (perhaps already finished). Returns once the child is gone; false when it could not run.
inline bool KillChildAt(const std::function<void(const std::function<void()>& stop)>& work,
                        int delayMs = -1) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    omp_set_num_threads(1);
    close(ready[0]);
    work([&ready] {
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(3);
      for (;;) pause();
    });
    _exit(0);
  }
  close(ready[1]);
  bool stopped = child > 0;
  if (child > 0 && delayMs >= 0) {
    usleep(static_cast<useconds_t>(delayMs) * 1000);
  } else if (child > 0) {
    char byte = 0;
    stopped = read(ready[0], &byte, 1) == 1;
  }
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  close(ready[0]);
  return stopped;
}
