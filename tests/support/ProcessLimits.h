// Process limits for tests that make writes or allocations fail on purpose.
#pragma once

#include <sys/resource.h>

#include <csignal>

// Limits the size of the files this process writes, for one scope, as a full disk would stop
// a write; the limit holds for root too. A write beyond it fails with EFBIG instead of
// raising SIGXFSZ.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) : previousHandler(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit previous{};
  void (*previousHandler)(int);
};

// True when the build runs under AddressSanitizer, whose shadow memory needs the whole address
// space: tests that limit it cannot run there.
constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif
