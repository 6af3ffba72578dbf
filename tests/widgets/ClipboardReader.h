// Reads the X clipboard from inside a test process that owns it: xclip runs in a child while
// the event loop keeps answering the clipboard requests; BMP pictures are decoded.
#ifndef QUORVEL_TESTS_CLIPBOARD_READER_H
#define QUORVEL_TESTS_CLIPBOARD_READER_H

#include <FL/Fl.H>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// Runs a shell command while the event loop keeps serving the clipboard; returns its output.
inline std::string RunServingClipboard(const std::string& command) {
  char name[] = "/tmp/viewer-clip-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(fd);
  int status = 0;
  for (int i = 0; i < 400 && waitpid(pid, &status, WNOHANG) == 0; ++i) Fl::wait(0.05);
  std::ifstream in(name, std::ios::binary);
  const std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  unlink(name);
  return out;
}

// The targets the clipboard offers, one per line.
inline std::string ClipboardTargets() {
  return RunServingClipboard("xclip -selection clipboard -t TARGETS -o");
}

struct Bitmap {
  struct Pixel {
    uint8_t r, g, b;
  };
  int width = 0, height = 0;  // height < 0: rows stored from the top
  size_t dataOffset = 0;
  std::string bytes;
  // Pixel (x, y) counted from the top; rows hold 24-bit BGR padded to 4 bytes. {1, 2, 3}
  // outside the data.
  Pixel at(int x, int y) const {
    const size_t rowBytes = ((size_t)width * 3 + 3) / 4 * 4;
    const int row = height > 0 ? height - 1 - y : y;
    const size_t at = dataOffset + (size_t)row * rowBytes + (size_t)x * 3;
    if (at + 3 > bytes.size()) return {1, 2, 3};
    return {(uint8_t)bytes[at + 2], (uint8_t)bytes[at + 1], (uint8_t)bytes[at]};
  }
};

inline Bitmap ParseBmp(const std::string& bytes) {
  Bitmap b;
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return b;
  auto le32 = [&](size_t at) {
    return (int32_t)((uint32_t)(uint8_t)bytes[at] | (uint32_t)(uint8_t)bytes[at + 1] << 8 |
                     (uint32_t)(uint8_t)bytes[at + 2] << 16 | (uint32_t)(uint8_t)bytes[at + 3] << 24);
  };
  b.dataOffset = (size_t)le32(10);
  b.width = le32(18);
  b.height = le32(22);
  b.bytes = bytes;
  return b;
}

// The picture on the clipboard; width 0 when it offers none.
inline Bitmap ClipboardPicture() {
  return ParseBmp(RunServingClipboard("xclip -selection clipboard -t image/bmp -o"));
}

#endif
