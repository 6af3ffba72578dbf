// The data set of a DICOM file image as the image decoder needs it: the top-level elements in
// the file's transfer syntax, nested sequences read only to be skipped, and the items of
// encapsulated pixel data. Values stay where they are (in the file image, or in the inflated
// data set of a deflated file); nothing is copied.
//
// Unlike the flat reader behind the facade, this one follows the transfer syntax and the
// nesting, so a Rows or Pixel Data inside an icon sequence never stands in for the image's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ByteSpan {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct DicomDataElement {
  uint32_t tag = 0;    // group << 16 | element
  char vr[2] = {0, 0};  // as written, or the dictionary's for an implicit element
  ByteSpan value;      // the value bytes present (a truncated value is cut at the end)
  bool undefinedLength = false;
  bool truncated = false;  // the value runs past the end of the file
};

class DicomDataSet {
public:
  // Reads the file image; the bytes must outlive the data set. False when it is no DICOM file
  // (LooksLikeDicom fails). Damage after the first elements ends the reading quietly: what was
  // read stays, and Truncated() or the pixel items tell what is missing.
  bool Read(const uint8_t* bytes, size_t size);

  const std::string& TransferSyntax() const { return transferSyntax; }  // "" when none given
  const std::string& MediaStorageSopClass() const { return mediaStorageSopClass; }
  bool BigEndian() const { return bigEndian; }
  bool Deflated() const { return !inflated.empty() || deflateFailed; }
  bool DeflateFailed() const { return deflateFailed; }  // the deflated data set would not inflate
  bool Truncated() const { return truncated; }  // an element ran past the end of the file

  // The first top-level element with the tag, or null.
  const DicomDataElement* Find(uint32_t tag) const;
  // The value as text: trailing spaces and zeros removed, "" when absent.
  std::string Text(uint32_t tag) const;
  // The first 16-bit or 32-bit number of a binary value (US, SS, UL, SL by its VR; a value of
  // two bytes is taken as 16-bit) in the data set's byte order. False when absent or empty.
  bool Unsigned(uint32_t tag, uint32_t* value) const;
  // The index-th backslash-separated part of a text value as a decimal number. False when the
  // element or that part is absent or no number.
  bool Decimal(uint32_t tag, size_t index, double* value) const;
  // 16-bit words of a binary value in the data set's byte order.
  uint16_t Word(const ByteSpan& span, size_t index) const;
  uint64_t Word64(const ByteSpan& span, size_t index) const;

  // Encapsulated pixel data: its items in order (the first is the basic offset table) and
  // whether the sequence ended properly. itemsDamaged: an item that is no item (another tag or
  // an undefined length); itemsTruncated: the file ends inside an item or before the sequence
  // delimiter with an item cut short.
  const std::vector<ByteSpan>& PixelItems() const { return items; }
  bool ItemsDamaged() const { return itemsDamaged; }
  bool ItemsTruncated() const { return itemsTruncated; }

private:
  struct Syntax {
    bool explicitVr = true;
    bool bigEndian = false;
  };
  struct Header {
    uint32_t tag = 0;
    char vr[2] = {0, 0};
    uint32_t length = 0;
    size_t headerBytes = 0;
  };
  bool ReadHeader(const uint8_t* p, size_t pos, size_t end, const Syntax& syntax, Header* h) const;
  size_t ReadMeta(const uint8_t* p, size_t pos, size_t end);
  Syntax DetectSyntax(const uint8_t* p, size_t pos, size_t end) const;
  // Reads elements from pos; returns where reading stopped (after an item delimiter when
  // nested) or SIZE_MAX when it must stop altogether.
  size_t ReadElements(const uint8_t* p, size_t pos, size_t end, const Syntax& syntax, int depth);
  size_t SkipItems(const uint8_t* p, size_t pos, size_t end, const Syntax& syntax, int depth);
  size_t ReadPixelItems(const uint8_t* p, size_t pos, size_t end);

  std::string transferSyntax, mediaStorageSopClass;
  bool bigEndian = false;
  bool truncated = false;
  bool deflateFailed = false;
  bool itemsDamaged = false, itemsTruncated = false;
  std::vector<uint8_t> inflated;
  std::vector<DicomDataElement> elements;
  std::vector<ByteSpan> items;
};
