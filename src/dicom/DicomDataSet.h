// The data set of a DICOM file image as the image decoder needs it: the top-level elements in
// the file's transfer syntax, nested sequences read only to be skipped, and the items of
// encapsulated pixel data. Values stay where they are (in the file image, or in the inflated
// data set of a deflated file); nothing is copied.
//
// Unlike the flat reader behind the facade, this one follows the transfer syntax and the
// nesting, so a Rows or Pixel Data inside an icon sequence never stands in for the image's own.
// On request the reading also lists every element, nested ones included, for the command
// line's dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ByteSpan {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct DicomDataElement {
  uint32_t tag = 0;    // group << 16 | element
  char vr[2] = {0, 0};  // as written, or the dictionary's for an implicit element; none for
                        // items, delimiters and unknown implicit elements
  ByteSpan value;      // the value bytes present (a truncated value is cut at the end)
  uint32_t length = 0;  // the value length as recorded; 0xFFFFFFFF when undefined
  bool undefinedLength = false;
  bool truncated = false;  // the value runs past the end of the file
  bool bigEndian = false;  // its numbers are big-endian (the meta group never is)
};

class DicomDataSet {
public:
  // Reads the file image; the bytes must outlive the data set. False when it is no DICOM file
  // (LooksLikeDicom fails). Damage after the first elements ends the reading quietly: what was
  // read stays, and Truncated() or the pixel items tell what is missing.
  //
  // listing (may be null) gets every element in file order: the meta group, the data set's
  // elements, and after a sequence its items, each followed by its elements, and the
  // delimiters; after encapsulated pixel data its items (the fragments) and delimiter. A
  // sequence or item is listed without value (its content follows it; a sequence cut short by
  // the end of the file keeps what there is as its value); every other element with its value,
  // which lives as long as the data set (a deflated file's in the inflated copy). Listing reads into sequences of defined length, which the image does not need, so
  // damage there ends the reading early.
  bool Read(const uint8_t* bytes, size_t size, std::vector<DicomDataElement>* listing = nullptr);

  const std::string& TransferSyntax() const { return transferSyntax; }  // "" when none given
  const std::string& MediaStorageSopClass() const { return mediaStorageSopClass; }
  bool BigEndian() const { return bigEndian; }
  // The data set's VR style: declared, or detected in a file that names no transfer syntax.
  bool ExplicitVr() const { return explicitVr; }
  bool Deflated() const { return !inflated.empty() || deflateFailed; }
  bool DeflateFailed() const { return deflateFailed; }  // the deflated data set would not inflate
  bool Truncated() const { return truncated; }  // an element ran past the end of the file

  // The first top-level element with the tag, or null.
  const DicomDataElement* Find(uint32_t tag) const;
  // The element with the tag in the first item of a top-level Modality LUT Sequence
  // (0028,3000) or VOI LUT Sequence (0028,3010), the only sequences whose items are kept; null
  // when there is none. Damage inside those sequences ends the reading there.
  const DicomDataElement* FindInFirstItem(uint32_t sequence, uint32_t tag) const;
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
  // Reads the items of a sequence from pos to its delimiter or, when bounded (a defined
  // length), to end; returns where reading goes on, or SIZE_MAX. Items are skipped, or read
  // into when listing and they hold data sets (not the fragments of nested pixel data).
  size_t SkipItems(const uint8_t* p, size_t pos, size_t end, const Syntax& syntax, int depth,
                   bool bounded, bool dataSets, uint32_t keptSequence = 0);
  size_t ReadPixelItems(const uint8_t* p, size_t pos, size_t end);
  // The element of header h whose value starts at value, of which present bytes are in the
  // image.
  static DicomDataElement ElementOf(const Header& h, const uint8_t* value, size_t present,
                                    bool bigEndianNumbers);
  // Adds to the listing, when one is kept; a sequence or item that is read into without its
  // value.
  void List(DicomDataElement element, bool readInto = false) {
    if (listing == nullptr) return;
    if (readInto) element.value.size = 0;
    listing->push_back(element);
  }

  std::string transferSyntax, mediaStorageSopClass;
  bool bigEndian = false;
  bool explicitVr = true;
  std::vector<DicomDataElement>* listing = nullptr;  // during Read only
  bool truncated = false;
  bool deflateFailed = false;
  bool itemsDamaged = false, itemsTruncated = false;
  std::vector<uint8_t> inflated;
  std::vector<DicomDataElement> elements;
  // The elements of the first item of the kept sequences, with the sequence's tag; itemOf is
  // that tag while its first item is read, else 0.
  std::vector<std::pair<uint32_t, DicomDataElement>> firstItems;
  uint32_t itemOf = 0;
  std::vector<ByteSpan> items;
};
