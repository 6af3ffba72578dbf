#include "DicomTagReader.h"

#include <cstdio>
#include <cstring>

#include "DicomCursor.h"
#include "DicomDictionary.h"
#include "Platform.h"

namespace {

constexpr uint32_t kPreambleBytes = 128;
constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint32_t kInlineBytes = 64;

// How the two bytes after a tag are taken. Long-form codes are followed by two reserved bytes
// and a 32-bit length; short-form codes by a 16-bit length; anything else means the element is
// implicit and the four bytes are its length.
enum class VrForm { Long, Short, Implicit };

VrForm Classify(const uint8_t code[2]) {
  static const char kLongCodes[][3] = {"OB", "OF", "OL", "OW", "SQ", "UC", "UN", "UT"};
  static const char kShortCodes[][3] = {"??", "AE", "AS", "AT", "CS", "DA", "DS", "DT",
                                        "FD", "FL", "IS", "LO", "LT", "PN", "SH", "SL",
                                        "SS", "ST", "TM", "UI", "UL", "US"};
  for (const char* c : kLongCodes)
    if (code[0] == c[0] && code[1] == c[1]) return VrForm::Long;
  for (const char* c : kShortCodes)
    if (code[0] == c[0] && code[1] == c[1]) return VrForm::Short;
  return VrForm::Implicit;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Groups 7FE0 to 7FFF, (7FE0,0000) excluded: implicit elements there are taken as "OW" and
// keep an undefined length as recorded.
bool InPixelRange(uint32_t tagId) { return tagId > 0x7FE00000u && (tagId >> 24) == 0x7F; }

void SetVr(DicomElement& element, const char* vr) {
  element.vr[0] = vr[0];
  element.vr[1] = vr[1];
}

// Reads one element whose tag has just been consumed; appends it unless it is discarded.
void ReadElement(DicomCursor& in, uint32_t tagId, uint64_t fileSize, std::deque<DicomElement>& out) {
  const uint64_t headerPosition = in.Position();
  uint8_t word[4] = {0, 0, 0, 0};
  in.Read(word, sizeof word);  // fewer than 4 bytes left: the word counts as 0
  const uint16_t secondHalf = Le16(word + 2);

  const VrForm form = Classify(word);
  uint32_t length = secondHalf;
  if (form == VrForm::Implicit) {
    length = Le32(word);
  } else if (form == VrForm::Long && secondHalf == 0) {
    uint8_t longLength[4] = {0, 0, 0, 0};
    if (in.Remaining() > 4) in.Read(longLength, sizeof longLength);
    length = Le32(longLength);
  }

  DicomElement element{};
  element.tagId = tagId;
  const bool pixelRange = InPixelRange(tagId);
  if (form != VrForm::Implicit) {
    std::memcpy(element.vr, word, 2);
  } else if (pixelRange) {
    SetVr(element, "OW");
  }

  if (length == 0 || length == kUndefinedLength) {
    element.length = pixelRange ? length : 0;
    out.push_back(element);
    return;
  }
  // Counted from the header position, not from the value: a value may overrun the end of the
  // file by the header's own size and is then kept zero-filled. Anything longer is not a value
  // and its bytes are read as further elements.
  if (headerPosition + length > fileSize) return;
  if (form == VrForm::Implicit && !pixelRange) LookupVR(tagId, element.vr);

  element.length = length;
  const bool present = length <= in.Remaining();
  if (length <= kInlineBytes) {
    if (present) in.Read(element.inlineValue, length);
  } else {
    element.onHeap = 1;
    if (present) {
      element.heapValue = new uint8_t[length];
      in.Read(element.heapValue, length);
    } else {
      element.heapValue = new uint8_t[length]();
    }
  }
  out.push_back(element);
}

// Checks the preamble and magic, then reads every element to the end of the image. False when
// the image is not a DICOM file.
bool ReadFileImage(DicomCursor& in, uint64_t fileSize, std::deque<DicomElement>& out) {
  uint8_t preamble[kPreambleBytes];
  char magic[4];
  if (!in.Read(preamble, sizeof preamble) || !in.Read(magic, sizeof magic)) return false;
  if (std::memcmp(magic, "DICM", 4) != 0) return false;
  while (in.Remaining() > 4) {
    uint8_t tag[4];
    in.Read(tag, sizeof tag);
    const uint32_t tagId = static_cast<uint32_t>(Le16(tag)) << 16 | Le16(tag + 2);
    if (tagId != 0) ReadElement(in, tagId, fileSize, out);
  }
  return true;
}

// Positions are 32-bit: larger images are refused.
bool FitsPositions(uint64_t size) { return size <= 0xFFFFFFFFu; }

}  // namespace

DicomTagReader::DicomTagReader(const wchar_t* path) {
  const char* narrowPath = ToNarrow(path);
  if (!narrowPath) return;
  std::FILE* file = std::fopen(narrowPath, "rb");
  if (!file) return;
  off_t size = -1;
  if (fseeko(file, 0, SEEK_END) == 0) size = ftello(file);
  if (size >= 0 && FitsPositions(static_cast<uint64_t>(size)) && fseeko(file, 0, SEEK_SET) == 0) {
    DicomCursor in(file, static_cast<uint32_t>(size));
    opened = ReadFileImage(in, static_cast<uint64_t>(size), elements);
  }
  std::fclose(file);
}

DicomTagReader::DicomTagReader(const uint8_t* bytes, size_t size) {
  if (!FitsPositions(size)) return;
  DicomCursor in(bytes, static_cast<uint32_t>(size));
  opened = ReadFileImage(in, size, elements);
}

DicomTagReader::~DicomTagReader() {
  for (DicomElement& element : elements) delete[] element.heapValue;
}

bool DicomTagReader::IsOpened() const { return opened; }

uint64_t DicomTagReader::GetCount() const { return elements.size(); }

const DicomElement* DicomTagReader::ElementAt(uint32_t index) const {
  return index < elements.size() ? &elements[index] : nullptr;
}

const DicomElement* DicomTagReader::Find(uint32_t tagId) const {
  if (tagId == 0) return nullptr;
  for (const DicomElement& element : elements)
    if (element.tagId == tagId) return &element;
  return nullptr;
}
