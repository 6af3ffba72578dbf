// The dump lines: one row per VR family and length form, from byte fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dicom/DicomFixture.h"
#include "DicomDump.h"
#include "DicomTagReader.h"

namespace {

// One row of the table below; the name serves only to identify the row in a failure report.
struct DumpCase {
  const char* name;
  Bytes element;     // one element after "DICM", explicit little-endian unless stated
  std::string line;  // its dump line
};

// An element starts with group and element number, low byte first: 28 00 10 00 is (0028,0010). In
// explicit form two VR letters follow, then a 2-byte length, or for OB, OW and SQ two zero bytes
// and a 4-byte length. The implicit rows have no letters and go straight to a 4-byte length.
TEST(DicomDump, OneLinePerVrFamily) {
  // Some values worked out: 00 02 FF FF as US is 512 and 65535, and 00 00 C0 3F as FL is
  // 0x3FC00000, or 1.5. The UID has 19 characters and a zero byte, hence length 20. Length 0x22 is
  // 34 bytes or 17 US numbers, of which 16 are printed before the dots. The length column gives
  // the stored length, so padding and cut-off parts still count in it.
  const DumpCase cases[] = {
      {"text, padding removed",
       Cat({{0x08, 0x00, 0x60, 0x00}, Text("CS"), {0x04, 0x00}, Text("MR  ")}),  // (0008,0060) CS 4
       "(0008,0060) CS 4 [MR]"},
      {"UID padded with a zero",
       Cat({{0x02, 0x00, 0x10, 0x00}, Text("UI"), {0x14, 0x00}, Text("1.2.840.10008.1.2.1"),
            {0x00}}),
       "(0002,0010) UI 20 [1.2.840.10008.1.2.1]"},
      {"multi-valued text keeps its backslashes",
       Cat({{0x28, 0x00, 0x30, 0x00}, Text("DS"), {0x08, 0x00}, Text("0.5\\0.25")}),
       "(0028,0030) DS 8 [0.5\\0.25]"},
      {"control and high bytes escaped",
       Cat({{0x10, 0x00, 0x10, 0x00}, Text("PN"), {0x04, 0x00}, {'A', 0x09, 0xE9, 'B'}}),
       "(0010,0010) PN 4 [A\\x09\\xE9B]"},
      {"long text cut after 64 characters",
       Cat({{0x08, 0x00, 0x30, 0x10}, Text("LO"), {0x46, 0x00}, Text(std::string(70, 'x'))}),
       "(0008,1030) LO 70 [" + std::string(64, 'x') + "...]"},
      {"US numbers",
       Cat({{0x28, 0x00, 0x10, 0x00}, Text("US"), {0x04, 0x00}, {0x00, 0x02, 0xFF, 0xFF}}),
       "(0028,0010) US 4 512\\65535"},
      {"SS negative", Cat({{0x28, 0x00, 0x06, 0x01}, Text("SS"), {0x02, 0x00}, {0xFE, 0xFF}}),
       "(0028,0106) SS 2 -2"},
      {"UL", Cat({{0x02, 0x00, 0x00, 0x00}, Text("UL"), {0x04, 0x00}, {0xBE, 0x00, 0x00, 0x00}}),
       "(0002,0000) UL 4 190"},
      {"SL", Cat({{0x18, 0x00, 0x10, 0x60}, Text("SL"), {0x04, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}}),
       "(0018,6010) SL 4 -1"},
      {"FL", Cat({{0x18, 0x00, 0x10, 0x60}, Text("FL"), {0x04, 0x00}, {0x00, 0x00, 0xC0, 0x3F}}),
       "(0018,6010) FL 4 1.5"},
      {"FD", Cat({{0x18, 0x00, 0x10, 0x60}, Text("FD"), {0x08, 0x00},
                  {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xBF}}),
       "(0018,6010) FD 8 -1"},
      {"AT", Cat({{0x20, 0x00, 0x05, 0x91}, Text("AT"), {0x04, 0x00}, {0x28, 0x00, 0x10, 0x00}}),
       "(0020,9105) AT 4 (0028,0010)"},
      {"odd byte after the numbers",
       Cat({{0x28, 0x00, 0x10, 0x00}, Text("US"), {0x03, 0x00}, {0x01, 0x00, 0x07}}),
       "(0028,0010) US 3 1..."},
      {"more than 16 numbers",
       Cat({{0x28, 0x00, 0x10, 0x00}, Text("US"), {0x22, 0x00}, Fill(34, 0)}),
       "(0028,0010) US 34 0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0..."},
      {"OB, first bytes", Cat({{0x02, 0x00, 0x01, 0x00}, Text("OB"), {0x00, 0x00},
                               {0x02, 0x00, 0x00, 0x00}, {0x00, 0x01}}),
       "(0002,0001) OB 2 00 01"},
      {"OW on the heap, 16 bytes then more",
       Cat({{0xE0, 0x7F, 0x10, 0x00}, Text("OW"), {0x00, 0x00}, {0x50, 0x00, 0x00, 0x00},
            Fill(80, 0xAB)}),
       "(7FE0,0010) OW 80 AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB ..."},
      {"no value", Cat({{0x08, 0x00, 0x21, 0x00}, Text("DA"), {0x00, 0x00}}),
       "(0008,0021) DA 0"},
      {"undefined length sequence",
       Cat({{0x08, 0x00, 0x15, 0x11}, Text("SQ"), {0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}}),
       "(0008,1115) SQ 0"},
      {"implicit element: the dictionary's VR",
       Cat({{0x28, 0x00, 0x11, 0x00}, {0x02, 0x00, 0x00, 0x00}, {0x00, 0x01}}),
       "(0028,0011) US 2 256"},
      {"implicit private element: no VR",
       Cat({{0x09, 0x00, 0x10, 0x00}, {0x02, 0x00, 0x00, 0x00}, {0x41, 0x42}}),
       "(0009,0010) -- 2 41 42"},
      {"implicit pixel data of undefined length",
       Cat({{0xE0, 0x7F, 0x10, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}}),
       "(7FE0,0010) OW undefined"},
  };
  for (const DumpCase& c : cases) {
    // The bytes stay in a named local declared before the reader, so they outlive it; the reader
    // is handed only a pointer and a size.
    const Bytes image = Image({c.element});
    DicomTagReader reader(image.data(), image.size());
    ASSERT_TRUE(reader.IsOpened()) << c.name;
    // Fatal, because ElementAt(0) is dereferenced below. The count must be 1 even for the sequence
    // and the pixel data of undefined length, which have nothing after their headers.
    ASSERT_EQ(reader.GetCount(), 1u) << c.name;
    // Not fatal, so one wrong line does not keep the later rows from being compared.
    EXPECT_EQ(DumpLine(*reader.ElementAt(0)), c.line) << c.name;
  }
}

// The tags are deliberately not in ascending order: (0028,0010) comes before (0008,0060), so a
// dump sorted by tag would fail.
TEST(DicomDump, ElementsInFileOrderEachOnItsLine) {
  const Bytes image = Image({
      Cat({{0x28, 0x00, 0x10, 0x00}, Text("US"), {0x02, 0x00}, {0x02, 0x00}}),
      Cat({{0x08, 0x00, 0x60, 0x00}, Text("CS"), {0x02, 0x00}, Text("CT")}),
      Cat({{0xFE, 0xFF, 0x00, 0xE0}, {0xFF, 0xFF, 0xFF, 0xFF}}),  // an item, undefined length
  });
  DicomTagReader reader(image.data(), image.size());
  // The item has no VR and prints "--"; its undefined length appears as 0, as for the sequence in
  // the table above, where implicit pixel data prints "undefined". The last line ends with a
  // newline too.
  EXPECT_EQ(DumpElements(reader),
            "(0028,0010) US 2 2\n(0008,0060) CS 2 [CT]\n(FFFE,E000) -- 0\n");
}

}  // namespace
