/*
 * Hands out bytes in order from memory or, when file is set, from a stream, with one position and
 * size bounding both.
 */
#include "DicomCursor.h"

#include <cstring>

DicomCursor::DicomCursor(std::FILE* file, uint32_t size) : file(file), bytes(nullptr), size(size) {}

DicomCursor::DicomCursor(const uint8_t* bytes, uint32_t size) : file(nullptr), bytes(bytes), size(size) {}

bool DicomCursor::Read(void* out, uint32_t count) {
  if (count > Remaining()) return false;
  if (count == 0) return true;
  if (!file) {
    std::memcpy(out, bytes + position, count);
    position += count;
    return true;
  }
  const size_t got = std::fread(out, 1, count, file);
  position += count;
  if (got < count) {
    std::memset(static_cast<uint8_t*>(out) + got, 0, count - got);
    // If 8 bytes were asked and 5 came, position still moves by 8; Remaining() becomes 0, so later
    // non-empty reads fail.
    size = position;
  }
  return true;
}
