#include "DicomFacade.h"

#include <cstring>
#include <memory>
#include <string>

#include "DicomFacadeMemory.h"
#include "DicomText.h"

namespace {

constexpr uint32_t kRows = 0x00280010;
constexpr uint32_t kColumns = 0x00280011;
constexpr uint32_t kBitsStored = 0x00280101;
constexpr uint32_t kPixelSpacing = 0x00280030;

const char kAlreadyOpen[] = "File already open.";
const char kFailedToOpen[] = "Failed to open DCM file.";
const char kNotOpen[] = "DICOM not open.";
const char kTagNotFound[] = "DICOM may not open, or could not find tag ID.";

std::unique_ptr<DicomTagReader> current;
std::string lastError;

template <typename MakeReader>
bool Open(MakeReader makeReader) {
  lastError.clear();
  if (current) {
    lastError = kAlreadyOpen;
    return false;
  }
  std::unique_ptr<DicomTagReader> reader(makeReader());
  if (!reader->IsOpened()) {
    lastError = kFailedToOpen;
    return false;
  }
  current = std::move(reader);
  return true;
}

bool HasVr(const DicomElement& element, const char* vr) {
  return element.vr[0] == vr[0] && element.vr[1] == vr[1];
}

const uint8_t* ValueBytes(const DicomElement& element) {
  return element.onHeap ? element.heapValue : reinterpret_cast<const uint8_t*>(element.inlineValue);
}

// Bytes behind ValueBytes; an element without value records 0 or, in the pixel groups, the
// undefined length, and holds none.
uint32_t ValueLength(const DicomElement& element) {
  if (element.onHeap) return element.length;
  return element.length <= sizeof element.inlineValue - 1 ? element.length : 0;
}

// The first bytes of the value as the VR says; every value (or its absence) provides at least
// four readable bytes, since inline storage is 65 bytes and heap values are longer than 64.
int32_t IntegerValue(const DicomElement* element) {
  if (!element) return 0;
  const uint8_t* p = ValueBytes(*element);
  const uint16_t u16 = static_cast<uint16_t>(p[0] | p[1] << 8);
  const uint32_t u32 = u16 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  if (HasVr(*element, "US")) return u16;
  if (HasVr(*element, "SS")) return static_cast<int16_t>(u16);
  if (HasVr(*element, "UL") || HasVr(*element, "SL")) return static_cast<int32_t>(u32);
  return 0;
}

// Splits the text at "\" (or "/" when it has no "\"), skipping empty runs, and takes the first
// two numbers; with no separator at all the fields stay as they are.
void ReadPixelSpacing(const DicomElement& element, DicomImageInfo* info) {
  const char* text = reinterpret_cast<const char*>(ValueBytes(element));
  const size_t length = strnlen(text, ValueLength(element));
  const char* end = text + length;
  char separator = '\\';
  if (!std::memchr(text, separator, length)) {
    separator = '/';
    if (!std::memchr(text, separator, length)) return;
  }
  float* fields[] = {&info->spacingRow, &info->spacingColumn};
  const char* p = text;
  for (float* field : fields) {
    while (p < end && *p == separator) ++p;
    if (p == end) return;
    const char* runEnd = p;
    while (runEnd < end && *runEnd != separator) ++runEnd;
    *field = LeadingDecimalFloat(std::string(p, runEnd));
    p = runEnd;
  }
}

}  // namespace

bool OpenDCM(const wchar_t* path) {
  return Open([path] { return new DicomTagReader(path); });
}

bool OpenDCMFromMemory(const uint8_t* bytes, size_t size) {
  return Open([bytes, size] { return new DicomTagReader(bytes, size); });
}

bool CloseDCM() {
  lastError.clear();
  current.reset();
  return true;
}

int32_t GetElementCount() {
  lastError.clear();
  if (!current) {
    lastError = kNotOpen;
    return -1;
  }
  // A file below 4 GiB holds fewer than 2^31 elements: each takes at least 8 bytes.
  return static_cast<int32_t>(current->GetCount());
}

const DicomElement* FindElement(uint32_t tagId) {
  lastError.clear();
  const DicomElement* element = current ? current->Find(tagId) : nullptr;
  if (!element) lastError = kTagNotFound;
  return element;
}

const DicomElement* FindPixelData() {
  lastError.clear();
  if (!current) return nullptr;
  const DicomElement* fallback = nullptr;
  const uint64_t count = current->GetCount();
  for (uint64_t i = 0; i < count; ++i) {
    const DicomElement* element = current->ElementAt(static_cast<uint32_t>(i));
    if ((element->tagId & 0xFF00FFFFu) <= 0x7F000000u) continue;
    if (HasVr(*element, "OW") || HasVr(*element, "OB")) return element;
    if (element->onHeap) fallback = element;
  }
  return fallback;
}

bool ReadImageInfo(DicomImageInfo* info) {
  if (!info) return false;
  const DicomElement* rows = FindElement(kRows);
  const DicomElement* columns = FindElement(kColumns);
  const DicomElement* bitsStored = FindElement(kBitsStored);
  const DicomElement* spacing = FindElement(kPixelSpacing);
  if (spacing && HasVr(*spacing, "DS")) ReadPixelSpacing(*spacing, info);
  const DicomElement* pixels = FindPixelData();
  if (!rows && !columns && !bitsStored) return false;
  info->bitsStored = IntegerValue(bitsStored);
  info->rows = IntegerValue(rows);
  info->columns = IntegerValue(columns);
  if (!pixels) return false;
  info->pixelData = ValueBytes(*pixels);
  info->pixelDataLength = ValueLength(*pixels);
  return true;
}

const char* GetLastErrorText() { return lastError.c_str(); }
