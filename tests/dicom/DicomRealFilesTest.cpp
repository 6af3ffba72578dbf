// pydicom's own test files, read through the facade and compared with what pydicom reports for
// them (tests/dicom/pydicom_expectations.py writes the expectations at test time).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/ExpectationScript.h"
#include "DicomFacade.h"
#include "Platform.h"

namespace {

// One record of the script's output, filled line by line. A field left at its default turns its
// check off: empty pixelFile and encapsulatedVr, or hasInfo false. The exception is opened, where
// false means that opening the file must fail.
struct FileExpectation {
  std::string name, path;
  bool opened = false;
  bool hasInfo = false;
  std::string ok;  // "1", "0" or "-" (not checked)
  int32_t rows = 0, columns = 0, bitsStored = 0;
  std::string spacingRow, spacingColumn;  // "-" when ReadImageInfo must leave them alone
  std::string pixelFile;
  uint32_t pixelValueLength = 0;
  std::string encapsulatedVr;
  std::vector<uint32_t> tags;
  bool fullList = false;
};

// A "file" line appends a record and each later keyword line fills the last one, so the order of
// the lines carries the meaning.
std::vector<FileExpectation> LoadExpectations() {
  const std::string dir = std::string(QUORVEL_BINARY_DIR) + "/dicom_real_files";
  std::vector<FileExpectation> files;
  const bool ran = ReadExpectationLines("pydicom_expectations.py", dir, "",
                                        [&files](const std::string& key, std::istringstream& words) {
    if (key == "file") {
      files.emplace_back();
      words >> files.back().name >> files.back().path;
      return;
    }
    // back() on an empty vector is undefined, so details that come before the first "file" line
    // are dropped.
    if (files.empty()) return;
    FileExpectation& f = files.back();
    if (key == "opened") {
      int opened = 0;
      words >> opened;
      f.opened = opened != 0;
    } else if (key == "info") {
      f.hasInfo = true;
      words >> f.ok >> f.rows >> f.columns >> f.bitsStored >> f.spacingRow >> f.spacingColumn;
    } else if (key == "pixels") {
      words >> f.pixelFile >> f.pixelValueLength;
    } else if (key == "encapsulated") {
      words >> f.encapsulatedVr;
    } else if (key == "tags") {
      size_t count = 0;
      words >> count;
      std::string hex;
      while (words >> hex) f.tags.push_back(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
      // The script states how many tags it wrote, so a line that was cut short shows up here and
      // does not quietly shorten the comparison.
      EXPECT_EQ(f.tags.size(), count) << f.name;
    } else if (key == "full") {
      f.fullList = true;
    }
  });
  // Records read before the script failed are thrown away; the empty result then trips the ASSERT
  // in the test.
  if (!ran) return {};
  return files;
}

// A path that cannot be read gives an empty vector, which CheckFile rejects before it compares
// pixels.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckFile(const FileExpectation& f) {
  ASSERT_EQ(OpenDCM(ToWide(f.path.c_str())), f.opened);
  if (!f.opened) {
    EXPECT_STREQ(GetLastErrorText(), "Failed to open DCM file.");
    return;
  }
  const int32_t count = GetElementCount();
  ASSERT_GE(count, 0);

  // Zeroed first, so that a spacing ReadImageInfo leaves alone can be told by its 0.0f.
  DicomImageInfo info{};
  const bool ok = ReadImageInfo(&info);
  if (f.hasInfo) {
    if (f.ok != "-") {
      EXPECT_EQ(ok, f.ok == "1");
    }
    EXPECT_EQ(info.rows, f.rows);
    EXPECT_EQ(info.columns, f.columns);
    EXPECT_EQ(info.bitsStored, f.bitsStored);
    if (f.spacingRow == "-") {
      EXPECT_EQ(info.spacingRow, 0.0f);
    } else {
      EXPECT_FLOAT_EQ(info.spacingRow, std::stof(f.spacingRow));
    }
    if (f.spacingColumn == "-") {
      EXPECT_EQ(info.spacingColumn, 0.0f);
    } else {
      EXPECT_FLOAT_EQ(info.spacingColumn, std::stof(f.spacingColumn));
    }
  }
  if (!f.pixelFile.empty()) {
    const std::vector<uint8_t> expected = ReadAll(f.pixelFile);
    ASSERT_TRUE(ok);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(info.pixelDataLength, f.pixelValueLength);
    // The value may be longer than the expected bytes, for example 101 against 100. Only the
    // common start is compared, and this check keeps memcmp inside the value.
    ASSERT_GE(info.pixelDataLength, expected.size());
    EXPECT_EQ(0, std::memcmp(info.pixelData, expected.data(), expected.size()));
  }
  if (!f.encapsulatedVr.empty()) {
    const DicomElement* pixels = FindPixelData();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->tagId, 0x7FE00010u);
    EXPECT_EQ(std::string(pixels->vr, 2), f.encapsulatedVr);
    EXPECT_EQ(info.pixelDataLength, 0u);
  }
  // The list order is the reader's; the facade shows only its count.
  const DicomTagReader reader(ToWide(f.path.c_str()));
  ASSERT_EQ(reader.GetCount(), static_cast<uint64_t>(count));
  ASSERT_GE(reader.GetCount(), f.tags.size());
  // The expected tags are a prefix of the reader's list unless "full" was given, in which case the
  // counts must match too.
  for (uint32_t i = 0; i < f.tags.size(); ++i)
    ASSERT_EQ(reader.ElementAt(i)->tagId, f.tags[i]) << "element " << i;
  if (f.fullList) {
    EXPECT_EQ(reader.GetCount(), f.tags.size());
  }
}

TEST(DicomRealFiles, AgreeWithPydicom) {
  const std::vector<FileExpectation> files = LoadExpectations();
  ASSERT_FALSE(files.empty()) << "no expectations: is Debian's python3-pydicom installed?";
  std::set<std::string> names;
  for (const FileExpectation& f : files) {
    SCOPED_TRACE(f.name);
    names.insert(f.name);
    CheckFile(f);
    // An ASSERT in CheckFile returns only from that function, so the file is still closed here
    // before the next one is opened.
    CloseDCM();
  }
  // A list that lost some of its files would still pass the loop above, so these names must be
  // present.
  for (const char* required : {"CT_small.dcm", "MR_small.dcm", "MR_small_implicit.dcm",
                               "MR_small_padded.dcm", "JPEG2000.dcm", "rtplan.dcm", "no_meta.dcm",
                               "MR_truncated.dcm", "MR_small_bigendian.dcm"})
    EXPECT_TRUE(names.count(required)) << required;
}

}  // namespace
