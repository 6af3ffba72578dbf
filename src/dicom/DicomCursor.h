// A forward-only, bounded view of a DICOM file image, fed either by an open file or by bytes in
// memory. Every read checks what remains, so nothing is read past the end of the image.
#pragma once

#include <cstdint>
#include <cstdio>

class DicomCursor {
public:
  // The file is read from its current position; size is the number of bytes it holds from there.
  DicomCursor(std::FILE* file, uint32_t size);
  DicomCursor(const uint8_t* bytes, uint32_t size);

  uint32_t Position() const { return position; }  // bytes consumed so far
  uint32_t Remaining() const { return size - position; }

  // Copies the next count bytes to out and advances past them. False, with nothing consumed and
  // out untouched, when fewer than count bytes remain. Should the file deliver less than its
  // size promised (it shrank while being read), the missing bytes read as zero and the image
  // ends there.
  bool Read(void* out, uint32_t count);

private:
  std::FILE* file;
  const uint8_t* bytes;
  uint32_t size;
  uint32_t position = 0;
};
