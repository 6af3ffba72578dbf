/*
 * Looks a UID up by binary search in one table that holds both kinds, then accepts the row only if
 * its kind is the one asked for. The order the search needs is checked at compile time.
 */
#include "DicomUids.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "DicomUidTable.h"

namespace {

constexpr bool IsSorted() {
  for (size_t i = 1; i < std::size(kDicomUids); ++i) {
    const char* a = kDicomUids[i - 1].uid;
    const char* b = kDicomUids[i].uid;
    while (*a && *a == *b) ++a, ++b;
    // Bytes compare as unsigned, as strcmp does in the search; equality fails too, so duplicates
    // are rejected.
    if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
  }
  return true;
}
static_assert(IsSorted(), "the UID table must be sorted by UID");

const char* Find(const std::string& uid, DicomUidKind kind) {
  const DicomUidRow* row = std::lower_bound(std::begin(kDicomUids), std::end(kDicomUids), uid,
                                            [](const DicomUidRow& r, const std::string& u) { return std::strcmp(r.uid, u.c_str()) < 0; });
  // The end test must come before row is read. The whole string must match, so a trailing zero
  // byte in uid gives null.
  if (row == std::end(kDicomUids) || uid != row->uid || row->kind != kind) return nullptr;
  return row->name;
}

}  // namespace

const char* TransferSyntaxName(const std::string& uid) { return Find(uid, DicomUidKind::kTransferSyntax); }

const char* SopClassName(const std::string& uid) { return Find(uid, DicomUidKind::kSopClass); }
