#include "DicomDataSet.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "DicomDictionary.h"
#include "DicomImage.h"
#include "DicomText.h"

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint32_t kItem = 0xFFFEE000u;
constexpr uint32_t kItemDelimiter = 0xFFFEE00Du;
constexpr uint32_t kSequenceDelimiter = 0xFFFEE0DDu;
constexpr uint32_t kPixelData = 0x7FE00010u;
constexpr uint32_t kTransferSyntaxUid = 0x00020010u;
constexpr uint32_t kMediaStorageSopClass = 0x00020002u;
constexpr size_t kStop = std::numeric_limits<size_t>::max();
constexpr uint32_t kModalityLutSequence = 0x00283000u;
constexpr uint32_t kVoiLutSequence = 0x00283010u;

// A top-level sequence whose first item the image needs.
bool KeptSequence(uint32_t tag) { return tag == kModalityLutSequence || tag == kVoiLutSequence; }
// Deeper nesting than any real file has is taken as damage, so a crafted file cannot exhaust
// the stack.
constexpr int kMaxDepth = 64;
// A deflated data set may inflate to at most this much: positions of the data set elsewhere are
// 32-bit, and a small file that claims more is a decompression bomb.
constexpr size_t kMaxInflated = size_t{1} << 32;

const char kImplicitLittleEndian[] = "1.2.840.10008.1.2";
const char kExplicitBigEndian[] = "1.2.840.10008.1.2.2";
const char kDeflated[] = "1.2.840.10008.1.2.1.99";

bool SameVr(const uint8_t* code, const char* vr) { return code[0] == vr[0] && code[1] == vr[1]; }

// VRs followed by two reserved bytes and a 32-bit length.
bool IsLongVr(const uint8_t* code) {
  static const char kLong[][3] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                  "SV", "UC", "UN", "UR", "UT", "UV"};
  for (const char* vr : kLong)
    if (SameVr(code, vr)) return true;
  return false;
}

bool IsShortVr(const uint8_t* code) {
  static const char kShort[][3] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                   "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
  for (const char* vr : kShort)
    if (SameVr(code, vr)) return true;
  return false;
}

bool IsVr(const uint8_t* code) { return IsLongVr(code) || IsShortVr(code); }

uint16_t Read16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Read32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                   : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

std::string Trimmed(const ByteSpan& value) {
  std::string text(reinterpret_cast<const char*>(value.data), value.size);
  const size_t last = text.find_last_not_of(std::string(" \0", 2));
  if (last == std::string::npos) return std::string();
  text.erase(last + 1);
  return text.substr(text.find_first_not_of(' '));
}

// Whether the 8 bytes at p can be the first element of a file without preamble: a registered
// tag of group 0002 or 0008 with a known VR (or an implicit length) of a sensible size.
bool PlausibleFirstElement(const uint8_t* p, bool bigEndian) {
  const uint16_t group = Read16(p, bigEndian);
  if (group != 0x0002 && group != 0x0008) return false;
  const uint32_t tag = uint32_t{group} << 16 | Read16(p + 2, bigEndian);
  char vr[2];
  if (!LookupVR(tag, vr) && tag != 0x00080000u && tag != 0x00020000u) return false;
  if (IsShortVr(p + 4)) return Read16(p + 6, bigEndian) < 0x1000;
  if (IsLongVr(p + 4)) return p[6] == 0 && p[7] == 0;
  if (bigEndian || group == 0x0002) return false;  // big endian and the meta group are explicit
  const uint32_t length = Read32(p + 4, false);
  return length < 0x10000 || length == kUndefinedLength;
}

// Inflates a whole deflated data set. A stream cut short (a truncated file) still gives what
// it inflated; one that would grow past kMaxInflated is refused.
bool Inflate(const uint8_t* in, size_t size, int windowBits, std::vector<uint8_t>* out) {
  if (size > std::numeric_limits<uInt>::max()) return false;
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(size);
  out->resize(size < kMaxInflated / 4 ? (size < 1024 ? 4096 : size * 4) : kMaxInflated);
  size_t produced = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    if (produced == out->size()) {
      if (out->size() >= kMaxInflated) break;
      out->resize(out->size() < kMaxInflated / 2 ? out->size() * 2 : kMaxInflated);
    }
    const size_t room = std::min<size_t>(out->size() - produced, size_t{1} << 30);
    zs.next_out = out->data() + produced;
    zs.avail_out = static_cast<uInt>(room);
    result = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
  }
  inflateEnd(&zs);
  out->resize(produced);
  if (result == Z_OK) return false;  // stopped at the size limit
  return result == Z_STREAM_END || (result == Z_BUF_ERROR && produced > 0);
}

}  // namespace

bool LooksLikeDicom(const uint8_t* head, size_t size) {
  if (head == nullptr) return false;
  if (size >= 132 && std::memcmp(head + 128, "DICM", 4) == 0) return true;
  return size >= 8 && (PlausibleFirstElement(head, false) || PlausibleFirstElement(head, true));
}

bool DicomDataSet::ReadHeader(const uint8_t* p, size_t pos, size_t end, const Syntax& syntax,
                              Header* h) const {
  if (end - pos < 8) return false;
  const uint8_t* at = p + pos;
  const uint16_t group = Read16(at, syntax.bigEndian);
  h->tag = uint32_t{group} << 16 | Read16(at + 2, syntax.bigEndian);
  h->vr[0] = h->vr[1] = 0;
  h->headerBytes = 8;
  if (group == 0xFFFE) {  // items and delimiters never carry a VR
    h->length = Read32(at + 4, syntax.bigEndian);
    return true;
  }
  if (syntax.explicitVr && IsLongVr(at + 4)) {
    if (end - pos < 12) return false;
    std::memcpy(h->vr, at + 4, 2);
    h->length = Read32(at + 8, syntax.bigEndian);
    h->headerBytes = 12;
    return true;
  }
  if (syntax.explicitVr && IsShortVr(at + 4)) {
    std::memcpy(h->vr, at + 4, 2);
    h->length = Read16(at + 6, syntax.bigEndian);
    return true;
  }
  // Implicit, or an explicit element whose VR is no VR at all: its four bytes are the length.
  h->length = Read32(at + 4, syntax.bigEndian);
  if (h->tag == kPixelData) {
    h->vr[0] = 'O';
    h->vr[1] = 'W';
  } else {
    LookupVR(h->tag, h->vr);
  }
  return true;
}

DicomDataElement DicomDataSet::ElementOf(const Header& h, const uint8_t* value, size_t present,
                                         bool bigEndianNumbers) {
  DicomDataElement element;
  element.tag = h.tag;
  std::memcpy(element.vr, h.vr, 2);
  element.length = h.length;
  element.undefinedLength = h.length == kUndefinedLength;
  element.truncated = !element.undefinedLength && h.length > present;
  element.value = ByteSpan{value, element.undefinedLength ? 0 : std::min<size_t>(h.length, present)};
  element.bigEndian = bigEndianNumbers;
  return element;
}

size_t DicomDataSet::ReadMeta(const uint8_t* p, size_t pos, size_t end) {
  const Syntax meta{true, false};
  while (end - pos >= 8 && Read16(p + pos, false) == 0x0002) {
    Header h;
    if (!ReadHeader(p, pos, end, meta, &h) || h.length == kUndefinedLength) break;
    const size_t valuePos = pos + h.headerBytes;
    List(ElementOf(h, p + valuePos, end - valuePos, false));
    if (h.length > end - valuePos) {
      truncated = true;
      return end;
    }
    const ByteSpan value{p + valuePos, h.length};
    if (h.tag == kTransferSyntaxUid) transferSyntax = Trimmed(value);
    if (h.tag == kMediaStorageSopClass) mediaStorageSopClass = Trimmed(value);
    pos = valuePos + h.length;
  }
  return pos;
}

// As pydicom guesses for a data set without a declared transfer syntax: a VR after the first
// tag means explicit VR, and then a group that reads as 1024 or more in little endian is a
// small group written big endian; without a VR it is implicit little endian.
DicomDataSet::Syntax DicomDataSet::DetectSyntax(const uint8_t* p, size_t pos, size_t end) const {
  if (end - pos < 6 || !IsVr(p + pos + 4)) return Syntax{false, false};
  return Syntax{true, Read16(p + pos, false) >= 1024};
}

size_t DicomDataSet::ReadPixelItems(const uint8_t* p, size_t pos, size_t end) {
  while (end - pos >= 8) {
    Header h;
    h.tag = uint32_t{Read16(p + pos, false)} << 16 | Read16(p + pos + 2, false);
    h.length = Read32(p + pos + 4, false);
    const uint32_t tag = h.tag, length = h.length;
    List(ElementOf(h, p + pos + 8, end - pos - 8, false));
    if (tag == kSequenceDelimiter) return pos + 8;
    if (tag != kItem || length == kUndefinedLength) {
      itemsDamaged = true;
      return kStop;
    }
    pos += 8;
    if (length > end - pos) {
      items.push_back(ByteSpan{p + pos, end - pos});
      itemsTruncated = truncated = true;
      return kStop;
    }
    items.push_back(ByteSpan{p + pos, length});
    pos += length;
  }
  // Whole items up to the end of the file without a delimiter: the frames decide whether
  // anything is missing.
  if (end != pos) itemsTruncated = truncated = true;
  return kStop;
}

size_t DicomDataSet::SkipItems(const uint8_t* p, size_t pos, size_t end, const Syntax& syntax, int depth,
                               bool bounded, bool dataSets, uint32_t keptSequence) {
  if (depth > kMaxDepth) {
    truncated = true;
    return kStop;
  }
  const bool readInto = (listing != nullptr || keptSequence != 0) && dataSets;
  for (bool first = true; end - pos >= 8; first = false) {
    Header h;
    h.tag = uint32_t{Read16(p + pos, syntax.bigEndian)} << 16 | Read16(p + pos + 2, syntax.bigEndian);
    h.length = Read32(p + pos + 4, syntax.bigEndian);
    const uint32_t tag = h.tag, length = h.length;
    if (tag != kSequenceDelimiter && tag != kItem) break;
    List(ElementOf(h, p + pos + 8, end - pos - 8, syntax.bigEndian), readInto);
    if (keptSequence != 0) itemOf = first && tag == kItem ? keptSequence : 0;
    if (tag == kSequenceDelimiter) return pos + 8;
    pos += 8;
    if (length == kUndefinedLength) {
      pos = ReadElements(p, pos, end, syntax, depth);
      if (pos == kStop) return kStop;
    } else {
      if (length > end - pos) break;
      if (readInto && ReadElements(p, pos, pos + length, syntax, depth) == kStop) return kStop;
      pos += length;
    }
  }
  itemOf = 0;
  if (bounded && pos == end) return end;
  truncated = true;
  return kStop;
}

size_t DicomDataSet::ReadElements(const uint8_t* p, size_t pos, size_t end, const Syntax& syntax, int depth) {
  if (depth > kMaxDepth) {
    truncated = true;
    return kStop;
  }
  while (pos < end) {
    Header h;
    if (!ReadHeader(p, pos, end, syntax, &h)) {
      // Zero bytes after the last element are padding, anything else a cut element.
      for (size_t i = pos; i < end; ++i)
        if (p[i] != 0) truncated = true;
      return end;
    }
    const size_t valuePos = pos + h.headerBytes;
    const DicomDataElement element = ElementOf(h, p + valuePos, end - valuePos, syntax.bigEndian);
    // An item that lacks its delimiter ends with its sequence, whose delimiter is listed there.
    if (h.tag == kSequenceDelimiter && depth > 0) return pos;
    const bool sequence = SameVr(reinterpret_cast<const uint8_t*>(h.vr), "SQ");
    List(element, sequence && !element.truncated);
    if (depth == 1 && itemOf != 0) firstItems.emplace_back(itemOf, element);
    const uint32_t kept = depth == 0 && KeptSequence(h.tag) ? h.tag : 0;
    if (h.tag == kItemDelimiter) {
      if (depth > 0) return pos + 8;
      pos += 8;
      continue;
    }
    if (h.tag == kSequenceDelimiter) {
      pos += 8;
      continue;
    }
    if (element.undefinedLength) {
      if (depth == 0) elements.push_back(element);
      if (depth == 0 && h.tag == kPixelData) {
        pos = ReadPixelItems(p, valuePos, end);
      } else {
        // A sequence, or pixel data nested in one (an icon); UN content is implicit little endian.
        const Syntax inner = SameVr(reinterpret_cast<const uint8_t*>(h.vr), "UN") ? Syntax{false, false} : syntax;
        pos = SkipItems(p, valuePos, end, inner, depth + 1, false, h.tag != kPixelData, kept);
      }
      if (pos == kStop) return kStop;
      continue;
    }
    if (depth == 0) elements.push_back(element);
    if (element.truncated) {
      truncated = true;
      return kStop;
    }
    if ((listing != nullptr || kept != 0) && sequence &&
        SkipItems(p, valuePos, valuePos + h.length, syntax, depth + 1, true, true, kept) == kStop)
      return kStop;
    pos = valuePos + h.length;
  }
  return pos;
}

bool DicomDataSet::Read(const uint8_t* bytes, size_t size, std::vector<DicomDataElement>* list) {
  if (!LooksLikeDicom(bytes, size)) return false;
  listing = list;
  const bool preamble = size >= 132 && std::memcmp(bytes + 128, "DICM", 4) == 0;
  size_t pos = ReadMeta(bytes, preamble ? 132 : 0, size);
  const uint8_t* p = bytes;
  size_t end = size;
  Syntax syntax;
  if (transferSyntax == kDeflated) {
    if (!Inflate(bytes + pos, size - pos, -15, &inflated) && !Inflate(bytes + pos, size - pos, 15, &inflated)) {
      inflated.clear();
      deflateFailed = true;
      listing = nullptr;
      return true;
    }
    p = inflated.data();
    pos = 0;
    end = inflated.size();
  } else if (transferSyntax.empty()) {
    syntax = DetectSyntax(p, pos, end);
  } else {
    syntax.explicitVr = transferSyntax != kImplicitLittleEndian;
    syntax.bigEndian = transferSyntax == kExplicitBigEndian;
    // Writers that declare one VR style and use the other exist; the first element tells.
    if (end - pos >= 6 && Read16(p + pos, syntax.bigEndian) != 0xFFFE)
      syntax.explicitVr = IsVr(p + pos + 4);
  }
  bigEndian = syntax.bigEndian;
  explicitVr = syntax.explicitVr;
  ReadElements(p, pos, end, syntax, 0);
  listing = nullptr;
  return true;
}

const DicomDataElement* DicomDataSet::Find(uint32_t tag) const {
  for (const DicomDataElement& e : elements)
    if (e.tag == tag) return &e;
  return nullptr;
}

const DicomDataElement* DicomDataSet::FindInFirstItem(uint32_t sequence, uint32_t tag) const {
  for (const auto& [of, e] : firstItems)
    if (of == sequence && e.tag == tag) return &e;
  return nullptr;
}

std::string DicomDataSet::Text(uint32_t tag) const {
  const DicomDataElement* e = Find(tag);
  return e ? Trimmed(e->value) : std::string();
}

bool DicomDataSet::Unsigned(uint32_t tag, uint32_t* value) const {
  const DicomDataElement* e = Find(tag);
  if (!e) return false;
  const uint8_t* vr = reinterpret_cast<const uint8_t*>(e->vr);
  const bool wide = SameVr(vr, "UL") || SameVr(vr, "SL") || (!SameVr(vr, "US") && !SameVr(vr, "SS") && e->value.size == 4);
  if (wide && e->value.size >= 4) {
    *value = Read32(e->value.data, bigEndian);
    return true;
  }
  if (!wide && e->value.size >= 2) {
    *value = Read16(e->value.data, bigEndian);
    return true;
  }
  return false;
}

bool DicomDataSet::Decimal(uint32_t tag, size_t index, double* value) const {
  const std::string text = Text(tag);
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    start = text.find('\\', start);
    if (start == std::string::npos) return false;
    ++start;
  }
  const size_t stop = text.find('\\', start);
  return LeadingDecimal(text.substr(start, stop == std::string::npos ? std::string::npos : stop - start), value);
}

uint16_t DicomDataSet::Word(const ByteSpan& span, size_t index) const {
  return Read16(span.data + 2 * index, bigEndian);
}

uint64_t DicomDataSet::Word64(const ByteSpan& span, size_t index) const {
  const uint8_t* p = span.data + 8 * index;
  const uint64_t first = Read32(p, bigEndian), second = Read32(p + 4, bigEndian);
  return bigEndian ? first << 32 | second : second << 32 | first;
}
