#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <string>

#include "DicomDictionary.h"
#include "DicomDictionaryTable.h"

namespace {

std::string Lookup(uint32_t tag) {
  char vr[2] = {'?', '?'};
  const bool found = LookupVR(tag, vr);
  EXPECT_EQ(found, vr[0] != 0) << std::hex << tag;
  return found ? std::string(vr, 2) : std::string(vr[1] == 0 ? "" : "bad");
}

TEST(DicomDictionary, GivesTheRowsTheViewerReliesOn) {
  struct Case {
    uint32_t tag;
    const char* vr;
  };
  const Case cases[] = {
      {0x00000000, ""},     // not a tag
      {0x00020000, "UL"},   // file meta group length
      {0x00280010, "US"},   // Rows
      {0x00280011, "US"},   // Columns
      {0x00280101, "US"},   // Bits Stored
      {0x00280030, "DS"},   // Pixel Spacing
      {0x00281050, "DS"},   // Window Center
      {0x00281051, "DS"},   // Window Width
      {0x20500020, "CS"},   // Presentation LUT Shape
      {0x60000010, "US"},   // Overlay Rows, through 60FF
      {0x601E0010, "US"},
      {0x60FF0010, "US"},
      {0x60023000, "OW"},   // Overlay Data
      {0x50003000, "OB"},   // Curve Data, "OB" before "OW"
      {0x7FE00010, "OB"},   // Pixel Data, "OB" before "OW"
      {0x00280106, "US"},   // "US" before "SS"
      {0x00280109, "US"},
      {0x00281101, "US"},
      {0x00281103, "US"},
      {0x00281200, "US"},
      {0x00283006, "US"},
      {0xFFFEE000, "DL"},   // item and delimiters
      {0xFFFEE00D, "DL"},
      {0xFFFEE0DD, "DL"},
      {0x00091001, ""},     // private
      {0x0008FFFF, ""},     // unregistered
      {0xFFFFFFFF, ""},     // past the last row
  };
  for (const Case& c : cases) EXPECT_EQ(Lookup(c.tag), c.vr) << std::hex << c.tag;
}

TEST(DicomDictionary, EveryRowHasAKnownVr) {
  const std::set<std::string> known = {
      "AE", "AS", "AT", "CS", "DA", "DL", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OD",
      "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC", "UI", "UL",
      "UN", "UR", "US", "UT", "UV"};
  for (const DicomDictionaryRow& row : kDicomDictionary) {
    if (row.vr[0] == 0 && row.vr[1] == 0) continue;
    EXPECT_TRUE(known.count(std::string(row.vr, 2))) << std::hex << row.tag;
  }
}

TEST(DicomDictionary, PreferredVrOfATagComesFirst) {
  // Within the rows of one tag, "SS" never precedes "US" and "OW" never precedes "OB".
  std::set<std::string> seen;
  for (size_t i = 0; i < std::size(kDicomDictionary); ++i) {
    const DicomDictionaryRow& row = kDicomDictionary[i];
    if (i == 0 || kDicomDictionary[i - 1].tag != row.tag) seen.clear();
    const std::string vr(row.vr, 2);
    EXPECT_FALSE(vr == "US" && seen.count("SS")) << std::hex << row.tag;
    EXPECT_FALSE(vr == "OB" && seen.count("OW")) << std::hex << row.tag;
    seen.insert(vr);
  }
}

// The lookup must give the row that a scan of the table in order would give.
std::string ScanVr(uint32_t tag) {
  const uint32_t high = tag >> 24;
  const uint32_t key = (high == 0x50 || high == 0x60) ? (tag | 0x00FF0000u) : tag;
  if (tag == 0) return "";
  for (const DicomDictionaryRow& row : kDicomDictionary)
    if (row.tag == key) return row.vr[0] ? std::string(row.vr, 2) : "";
  return "";
}

TEST(DicomDictionary, LookupAgreesWithAScanInTableOrder) {
  std::vector<uint32_t> tags;
  for (const DicomDictionaryRow& row : kDicomDictionary) {
    tags.push_back(row.tag - 1);
    tags.push_back(row.tag);
    tags.push_back(row.tag + 1);
  }
  std::mt19937 random(20261222);
  for (int i = 0; i < 2000; ++i) tags.push_back(static_cast<uint32_t>(random()));
  for (uint32_t tag : tags) ASSERT_EQ(Lookup(tag), ScanVr(tag)) << std::hex << tag;
}

}  // namespace
