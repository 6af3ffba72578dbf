/*
 * Drives the facade's open, find, read and close calls with small DICOM images put together byte
 * by byte, in memory or in temporary files. The facade keeps one open file and one last error text
 * behind free functions, so the order of calls matters: an open is refused until the previous file
 * is closed, and a later call can replace or clear the text. Each check of the text therefore
 * directly follows the call it is about. Table tests open and close once per case, and the fixture
 * closes again after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DicomFacade.h"
#include "DicomFacadeMemory.h"
#include "DicomFixture.h"

namespace {

const char kNotOpen[] = "DICOM not open.";
// FindElement gives this one text both when no file is open and when the open file lacks the tag.
const char kTagNotFound[] = "DICOM may not open, or could not find tag ID.";

// Explicit short-form elements of group 0028.
const Bytes kRows = {0x28, 0x00, 0x10, 0x00, 'U', 'S', 0x02, 0x00, 0x03, 0x00};     // Rows 3
const Bytes kColumns = {0x28, 0x00, 0x11, 0x00, 'U', 'S', 0x02, 0x00, 0x02, 0x00};  // Columns 2
const Bytes kBits = {0x28, 0x00, 0x01, 0x01, 'U', 'S', 0x02, 0x00, 0x0C, 0x00};     // Bits Stored 12
// The long form has two reserved bytes and a four-byte length after the VR, so the value starts at
// offset 12 and not 8.
const Bytes kPixels = {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0x00, 0x00,                // OW, long form
                       0x0C, 0x00, 0x00, 0x00,                                      // length 12
                       1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};

// Builds a short-form element, low bytes first: group 0x0028 becomes 28 00. The length field has
// 16 bits, so a value must stay below 65536 bytes. Odd lengths are not padded, which the one-byte
// US case needs.
Bytes Short(uint16_t group, uint16_t element, const char* vr, const Bytes& value) {
  const uint16_t length = static_cast<uint16_t>(value.size());
  return Cat({{static_cast<uint8_t>(group), static_cast<uint8_t>(group >> 8),
               static_cast<uint8_t>(element), static_cast<uint8_t>(element >> 8),
               static_cast<uint8_t>(vr[0]), static_cast<uint8_t>(vr[1]),
               static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)},
              value});
}

class DicomFacade : public ::testing::Test {
protected:
  // Runs after a failed assertion too, so a file left open cannot make the next test's open fail.
  // Closing with nothing open is allowed.
  void TearDown() override { CloseDCM(); }

  void Open(std::initializer_list<Bytes> elements) {
    const Bytes image = Image(elements);
    ASSERT_TRUE(OpenDCMFromMemory(image.data(), image.size()));
  }

  // A record whose fields show which ones the call wrote.
  static DicomImageInfo Marked() {
    // All other fields start at zero. No spacing in these tests is -7, so a field still holding it
    // was not written.
    DicomImageInfo info{};
    info.spacingRow = info.spacingColumn = -7.0f;
    return info;
  }
};

TEST_F(DicomFacade, ReportsNothingOpen) {
  EXPECT_EQ(GetElementCount(), -1);
  EXPECT_STREQ(GetLastErrorText(), kNotOpen);
  EXPECT_EQ(FindElement(0x00280010), nullptr);
  EXPECT_STREQ(GetLastErrorText(), kTagNotFound);
  EXPECT_EQ(FindPixelData(), nullptr);
  EXPECT_STREQ(GetLastErrorText(), "");
  // Called for its error text alone: FindPixelData has just cleared the text, and the null record
  // below needs one to preserve.
  GetElementCount();
  EXPECT_FALSE(ReadImageInfo(nullptr));
  EXPECT_STREQ(GetLastErrorText(), kNotOpen);  // a null record leaves the text alone
  DicomImageInfo info = Marked();
  EXPECT_FALSE(ReadImageInfo(&info));
  // Unlike the null record, a real one clears the text even though the read fails.
  EXPECT_STREQ(GetLastErrorText(), "");
  EXPECT_TRUE(CloseDCM());
  EXPECT_TRUE(CloseDCM());
}

TEST_F(DicomFacade, OpensOneFileAtATime) {
  TempFile text(Text("not a DICOM file, just text that is long enough to hold a preamble. "
                     "................................................................"));
  // The files differ in their element count, 4 against 1, so GetElementCount tells which one is
  // open.
  TempFile first(Image({kRows, kColumns, kBits, kPixels}));
  TempFile second(Image({kRows}));

  EXPECT_FALSE(OpenDCM(text.Wide().c_str()));
  EXPECT_STREQ(GetLastErrorText(), "Failed to open DCM file.");
  EXPECT_EQ(GetElementCount(), -1);

  ASSERT_TRUE(OpenDCM(first.Wide().c_str()));  // no close needed after a failed open
  EXPECT_STREQ(GetLastErrorText(), "");
  EXPECT_FALSE(OpenDCM(second.Wide().c_str()));
  EXPECT_STREQ(GetLastErrorText(), "File already open.");
  EXPECT_EQ(GetElementCount(), 4);  // the first file stays open
  EXPECT_STREQ(GetLastErrorText(), "");

  EXPECT_NE(FindElement(0x00280011), nullptr);
  EXPECT_STREQ(GetLastErrorText(), "");
  EXPECT_EQ(FindElement(0x00280030), nullptr);
  EXPECT_STREQ(GetLastErrorText(), kTagNotFound);
  // Tag 0 is not found even with a file open.
  EXPECT_EQ(FindElement(0), nullptr);

  EXPECT_TRUE(CloseDCM());
  EXPECT_STREQ(GetLastErrorText(), "");
  EXPECT_EQ(GetElementCount(), -1);
  ASSERT_TRUE(OpenDCM(second.Wide().c_str()));
  EXPECT_EQ(GetElementCount(), 1);
}

TEST_F(DicomFacade, ReadsImageInfo) {
  Open({kRows, kColumns, kBits, Short(0x0028, 0x0030, "DS", Text("0.25\\0.5")), kPixels});
  DicomImageInfo info = Marked();
  ASSERT_TRUE(ReadImageInfo(&info));
  EXPECT_STREQ(GetLastErrorText(), "");
  EXPECT_EQ(info.rows, 3);
  EXPECT_EQ(info.columns, 2);
  EXPECT_EQ(info.bitsStored, 12);
  EXPECT_EQ(info.spacingRow, 0.25f);
  EXPECT_EQ(info.spacingColumn, 0.5f);
  ASSERT_EQ(info.pixelDataLength, 12u);
  // The 12 bytes are held inline, and the record points into the element itself, not at a copy.
  EXPECT_EQ(info.pixelData, reinterpret_cast<const uint8_t*>(FindPixelData()->inlineValue));
  // Skips the 12 header bytes of kPixels to reach its value.
  EXPECT_EQ(0, std::memcmp(info.pixelData, kPixels.data() + 12, 12));
}

TEST_F(DicomFacade, SplitsPixelSpacing) {
  struct Case {
    const char* vr;
    std::string text;
    float row, column;  // -7 means untouched
  };
  const Case cases[] = {
      {"DS", "0.25\\0.5", 0.25f, 0.5f},
      {"DS", "0.25/0.5", 0.25f, 0.5f},
      {"DS", "0.25", -7.0f, -7.0f},                  // one number, no separator
      {"LO", "0.25\\0.5", -7.0f, -7.0f},             // not a decimal string
      {"DS", "\\\\0.25\\\\0.5 ", 0.25f, 0.5f},       // separators in a row and at the start
      {"DS", "0.25\\", 0.25f, -7.0f},                // no second run
      {"DS", " x\\2", 0.0f, 2.0f},                   // no number reads as 0
      {"DS", " 1e-1\\-3", 0.1f, -3.0f},
      {"DS", "0x10\\2e", 0.0f, 2.0f},               // decimal only: "0", then no exponent
      {"DS", "inf\\nan", 0.0f, 0.0f},               // not decimal numbers
      {"DS", "1/2\\3", 1.0f, 3.0f},                  // "\" wins over "/"
      {"DS", "1.5\\2.5" + std::string(70, ' '), 1.5f, 2.5f},  // on the heap, not terminated
      {"DS", "", -7.0f, -7.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Rows is there so that the read succeeds even when the spacing is unusable.
    Open({kRows, Short(0x0028, 0x0030, c.vr, Text(c.text)), kPixels});
    DicomImageInfo info = Marked();
    EXPECT_TRUE(ReadImageInfo(&info));
    // Compared with a tolerance since 0.1 has no exact float; the 0.25 and 0.5 of the previous
    // test do.
    EXPECT_FLOAT_EQ(info.spacingRow, c.row);
    EXPECT_FLOAT_EQ(info.spacingColumn, c.column);
    // Needed in each round: the next Open would be refused while this file is open.
    CloseDCM();
  }
}

TEST_F(DicomFacade, ReadsIntegersByTheirVr) {
  struct Case {
    const char* vr;
    Bytes value;
    int32_t rows;
  };
  // The same bytes FF FF read as 65535 or -1 depending on the VR. A text VR gives 0 and is not
  // parsed.
  const Case cases[] = {
      {"US", {0xFF, 0xFF}, 65535},
      {"SS", {0xFF, 0xFF}, -1},
      {"UL", {0x00, 0x00, 0x01, 0x00}, 65536},
      {"SL", {0xFE, 0xFF, 0xFF, 0xFF}, -2},
      {"IS", Text("512 "), 0},
      {"US", {0x07}, 7},  // a short value reads its zero fill
      {"US", {}, 0},      // no value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vr);
    Open({Short(0x0028, 0x0010, c.vr, c.value), kPixels});
    DicomImageInfo info = Marked();
    // A Rows element is enough even when it reads as 0, so its presence counts and not its value.
    EXPECT_TRUE(ReadImageInfo(&info));
    EXPECT_EQ(info.rows, c.rows);
    EXPECT_EQ(info.columns, 0);
    EXPECT_EQ(info.bitsStored, 0);
    CloseDCM();
  }
}

TEST_F(DicomFacade, ChoosesThePixelData) {
  // Values of 70 and 80 bytes are held on the heap, while 2 bytes stay inline. That difference
  // decides which of them can be chosen.
  const Bytes heapA = Short(0x8001, 0x0010, "LO", Fill(70, 'a'));
  const Bytes heapB = Short(0x8003, 0x0010, "LO", Fill(80, 'b'));
  const Bytes inlineC = Short(0x8005, 0x0010, "LO", Fill(2, 'c'));
  const Bytes implicitPixels = {0xE0, 0x7F, 0x10, 0x00,  // (7FE0,0010)
                                0x02, 0x00, 0x00, 0x00,  // implicit, length 2
                                0x34, 0x12};
  const Bytes itemWithContent = Cat({{0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0x00, 0x00,  // SQ
                                      0xFF, 0xFF, 0xFF, 0xFF,                        // undefined
                                      0xFE, 0xFF, 0x00, 0xE0,                        // item
                                      0x46, 0x00, 0x00, 0x00},                       // length 70
                                     Fill(70, 'i')});
  const Bytes encapsulated = {0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0x00, 0x00,  // OB
                              0xFF, 0xFF, 0xFF, 0xFF};                       // undefined length
  const Bytes groupLengthOb = {0x10, 0x7F, 0x00, 0x00, 'O', 'B', 0x02, 0x00, 1, 2};  // (7F10,0000)
  const Bytes lowGroupOb = {0x00, 0x7F, 0x10, 0x00, 'O', 'B', 0x02, 0x00, 1, 2};     // (7F00,0010)
  struct Case {
    const char* name;
    Bytes elements;
    uint32_t tag;  // of the chosen element, 0 for none
    uint32_t length;
    char first;    // first value byte
  };
  const Case cases[] = {
      {"implicit pixel data is OW", implicitPixels, 0x7FE00010, 2, 0x34},
      {"OW or OB wins over an earlier heap value", Cat({heapA, kPixels}), 0x7FE00010, 12, 1},
      {"last heap value when no OW or OB", Cat({heapA, heapB, inlineC}), 0x80030010, 80, 'b'},
      {"an item of defined length is a candidate", itemWithContent, 0xFFFEE000, 70, 'i'},
      {"encapsulated pixel data has no value", encapsulated, 0x7FE00010, 0, 0},
      {"a group length in 7Fxx is no candidate", groupLengthOb, 0, 0, 0},
      {"group 7F00 counts", lowGroupOb, 0x7F000010, 2, 1},
      {"inline values only", inlineC, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's bytes follow the geometry as one block, which may hold several elements.
    Open({kRows, kColumns, kBits, c.elements});
    const DicomElement* chosen = FindPixelData();
    DicomImageInfo info = Marked();
    const bool found = ReadImageInfo(&info);
    EXPECT_EQ(found, c.tag != 0);
    EXPECT_EQ(info.rows, 3);  // the geometry is read either way
    EXPECT_EQ(info.columns, 2);
    EXPECT_EQ(info.bitsStored, 12);
    if (c.tag == 0) {
      EXPECT_EQ(chosen, nullptr);
      EXPECT_EQ(info.pixelData, nullptr);
    } else {
      ASSERT_NE(chosen, nullptr);
      EXPECT_EQ(chosen->tagId, c.tag);
      // The value sits in one of two places, and onHeap says which.
      EXPECT_EQ(info.pixelData,
                chosen->onHeap ? chosen->heapValue : reinterpret_cast<const uint8_t*>(chosen->inlineValue));
      EXPECT_EQ(info.pixelDataLength, c.length);
      // Encapsulated data reports length 0, so there is no first byte to read.
      if (c.length > 0) {
        EXPECT_EQ(static_cast<char>(info.pixelData[0]), c.first);
      }
    }
    CloseDCM();
  }
}

// Pixel data alone is not enough: without Rows, Columns or Bits Stored the read fails, sets no
// error text and leaves pixelData null.
TEST_F(DicomFacade, NeedsSomeGeometry) {
  Open({Short(0x0028, 0x0030, "DS", Text("1\\2")), kPixels});
  DicomImageInfo info = Marked();
  EXPECT_FALSE(ReadImageInfo(&info));
  EXPECT_STREQ(GetLastErrorText(), "");
  EXPECT_EQ(info.spacingRow, 1.0f);  // read before the geometry is missed
  EXPECT_EQ(info.pixelData, nullptr);
}

}  // namespace
