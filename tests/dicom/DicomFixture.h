// Byte fixtures for the DICOM tests: element bytes are written out in the tests themselves; these
// helpers only glue them together and put them on disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes Fill(size_t count, uint8_t value) { return Bytes(count, value); }

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The 128-byte preamble (its content is never looked at, so it is not zero) and "DICM".
inline Bytes Header() { return Cat({Fill(128, 0xA5), Text("DICM")}); }

// A file image: the header followed by the element bytes.
inline Bytes Image(std::initializer_list<Bytes> elements) {
  Bytes out = Header();
  for (const Bytes& element : elements) out.insert(out.end(), element.begin(), element.end());
  return out;
}

// A file in the temporary folder holding the given bytes, removed when the object dies.
class TempFile {
public:
  explicit TempFile(const Bytes& bytes) {
    char name[] = "/tmp/quorvel_dicom_XXXXXX";
    const int fd = mkstemp(name);
    path = name;
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::wstring Wide() const { return std::wstring(path.begin(), path.end()); }
  std::string path;
};
