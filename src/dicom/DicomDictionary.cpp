#include "DicomDictionary.h"

#include <algorithm>
#include <iterator>

#include "DicomDictionaryTable.h"

namespace {

// Binary search finds the first row of a tag, the row a scan in table order would find, only
// because the rows of one tag are adjacent and the table is sorted.
constexpr bool IsSortedByTag() {
  for (size_t i = 1; i < std::size(kDicomDictionary); ++i)
    if (kDicomDictionary[i - 1].tag > kDicomDictionary[i].tag) return false;
  return true;
}
static_assert(IsSortedByTag(), "the dictionary table must be sorted by tag");

}  // namespace

bool LookupVR(uint32_t tagId, char vr[2]) {
  vr[0] = vr[1] = 0;
  if (tagId == 0) return false;
  uint32_t key = tagId;
  const uint32_t groupHigh = tagId >> 24;
  if (groupHigh == 0x50 || groupHigh == 0x60) key |= 0x00FF0000u;
  const DicomDictionaryRow* row = std::lower_bound(
      std::begin(kDicomDictionary), std::end(kDicomDictionary), key,
      [](const DicomDictionaryRow& r, uint32_t tag) { return r.tag < tag; });
  if (row == std::end(kDicomDictionary) || row->tag != key) return false;
  vr[0] = row->vr[0];
  vr[1] = row->vr[1];
  return vr[0] != 0;
}
