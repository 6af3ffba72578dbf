// The DICOM parser: reads one file into a flat, ordered list of data elements and keeps each
// element's raw value bytes. Deliberately simple: the 128-byte preamble and "DICM" are required,
// everything is little-endian, explicit or implicit VR is decided per element from the two bytes
// after its tag, sequences are not nested (sequence, item and delimiter headers are ordinary list
// entries in file order) and nothing is converted, trimmed or decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// One data element, created zero-filled.
struct DicomElement {
  uint32_t tagId;         // group in the high 16 bits, element number in the low 16 bits
  char vr[2];             // value representation in file order ("OW" is 'O' then 'W'); two zero
                          // bytes when no VR is known
  uint32_t length;        // value length in bytes as recorded; 0 for an element without value,
                          // except in the pixel groups (7FE0..7FFF) where 0xFFFFFFFF is kept
  uint8_t onHeap;         // 1 when the value lives in heapValue, 0 when it lives in inlineValue
  char inlineValue[65];   // 64 value bytes and the zero that always follows them: a value of 1
                          // to 64 bytes, zero-filled behind it, so inline text is zero-terminated
  uint8_t* heapValue;     // exactly `length` bytes for a value of 65 bytes or more, else null;
                          // owned by the reader that made the element
};

class DicomTagReader {
public:
  // Opens, parses completely and closes the file before returning. The path is converted to
  // UTF-8. The reader is not opened (and holds no elements) when the file cannot be opened, is
  // shorter than 132 bytes, is 4 GiB or larger, or lacks "DICM" at offset 128. Every other file,
  // however damaged, is opened; damage shows as missing, discarded or zero-filled elements.
  // No allocation exceeds the size of the file.
  explicit DicomTagReader(const wchar_t* path);
  // Parses a file image that is already in memory, by the same rules. Values are copied into
  // the elements, so the bytes need not outlive the call.
  DicomTagReader(const uint8_t* bytes, size_t size);
  ~DicomTagReader();  // frees every heap value; every pointer handed out dies here

  DicomTagReader(const DicomTagReader&) = delete;
  DicomTagReader& operator=(const DicomTagReader&) = delete;

  bool IsOpened() const;
  uint64_t GetCount() const;  // number of elements, items and delimiters included
  // The element at that list position, or null when index is not below the count.
  const DicomElement* ElementAt(uint32_t index) const;
  // The first element in file order with that tag (possibly one nested in a sequence), or null;
  // a tagId of 0 always gives null. A linear scan.
  const DicomElement* Find(uint32_t tagId) const;

private:
  std::deque<DicomElement> elements;  // a deque keeps handed-out pointers valid while it grows
  bool opened = false;
};
