// The dump lines: one row per VR family, length form and byte order, from byte fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dicom/DicomFixture.h"
#include "DicomDump.h"

namespace {

// The meta group's Transfer Syntax UID (explicit VR little endian like every meta element)
// naming the syntax of the data set after it.
Bytes TransferSyntax(const std::string& uid) {
  // Tag, VR and a two-byte length of 20, then the UID and one zero that makes the value's length
  // even. The length is fixed, so uid must have exactly 19 characters, as kLittle and kBig both
  // do; any other size would shift the start of the data set.
  return Cat({{0x02, 0x00, 0x10, 0x00}, Text("UI"), {0x14, 0x00}, Text(uid), {0x00}});
}
// Explicit VR Little Endian. kBig names Explicit VR Big Endian, which turns the data set round but
// leaves the meta group little endian.
const char kLittle[] = "1.2.840.10008.1.2.1";
const char kBig[] = "1.2.840.10008.1.2.2";

// Uses EXPECT_TRUE because ASSERT_TRUE cannot stand in a function that returns a value; after a
// refusal the caller's comparison still runs on whatever text there is.
std::string Dumped(const Bytes& image) {
  std::string out;
  EXPECT_TRUE(DumpFileImage(image.data(), image.size(), &out));
  return out;
}

struct DumpCase {
  const char* name;
  const char* syntax;  // the transfer syntax the element is written in
  // The implicit rows stand under kLittle too: their four-byte length follows the tag directly, so
  // the reader has to tell them from explicit elements by their bytes.
  Bytes element;       // one element after the meta group
  // Without the newline, which the loop adds together with the meta group's line.
  std::string line;    // its dump line
};

// The number after the VR is the length stored in the file, padding included, while the bracketed
// text has lost its padding: "MR  " counts 4 and shows as [MR]. OB, OW and SQ have two reserved
// bytes and a four-byte length after the VR, the other VRs used here a two-byte length. An
// undefined length is listed as 0 for a sequence but as "undefined" for pixel data.
TEST(DicomDump, OneLinePerVrFamily) {
  // Cut values end in "...". A text of 0x46 = 70 characters shows 64; 0x22 = 34 bytes of US hold
  // 17 numbers and show 16; 3 bytes of US give one number and a byte left over.
  const DumpCase cases[] = {
      {"text, padding removed", kLittle,
       Cat({{0x08, 0x00, 0x60, 0x00}, Text("CS"), {0x04, 0x00}, Text("MR  ")}),  // (0008,0060) CS 4
       "(0008,0060) CS 4 [MR]"},
      {"UID padded with a zero", kLittle,
       Cat({{0x02, 0x00, 0x10, 0x00}, Text("UI"), {0x14, 0x00}, Text("1.2.840.10008.1.2.1"),
            {0x00}}),
       "(0002,0010) UI 20 [1.2.840.10008.1.2.1]"},
      {"multi-valued text keeps its backslashes", kLittle,
       Cat({{0x28, 0x00, 0x30, 0x00}, Text("DS"), {0x08, 0x00}, Text("0.5\\0.25")}),
       "(0028,0030) DS 8 [0.5\\0.25]"},
      {"control and high bytes escaped", kLittle,
       Cat({{0x10, 0x00, 0x10, 0x00}, Text("PN"), {0x04, 0x00}, {'A', 0x09, 0xE9, 'B'}}),
       "(0010,0010) PN 4 [A\\x09\\xE9B]"},
      {"long text cut after 64 characters", kLittle,
       Cat({{0x08, 0x00, 0x30, 0x10}, Text("LO"), {0x46, 0x00}, Text(std::string(70, 'x'))}),
       "(0008,1030) LO 70 [" + std::string(64, 'x') + "...]"},
      {"US numbers", kLittle,
       Cat({{0x28, 0x00, 0x10, 0x00}, Text("US"), {0x04, 0x00}, {0x00, 0x02, 0xFF, 0xFF}}),
       "(0028,0010) US 4 512\\65535"},
      {"SS negative", kLittle, Cat({{0x28, 0x00, 0x06, 0x01}, Text("SS"), {0x02, 0x00}, {0xFE, 0xFF}}),
       "(0028,0106) SS 2 -2"},
      {"UL", kLittle, Cat({{0x02, 0x00, 0x00, 0x00}, Text("UL"), {0x04, 0x00}, {0xBE, 0x00, 0x00, 0x00}}),
       "(0002,0000) UL 4 190"},
      {"SL", kLittle, Cat({{0x18, 0x00, 0x10, 0x60}, Text("SL"), {0x04, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}}),
       "(0018,6010) SL 4 -1"},
      {"FL", kLittle, Cat({{0x18, 0x00, 0x10, 0x60}, Text("FL"), {0x04, 0x00}, {0x00, 0x00, 0xC0, 0x3F}}),
       "(0018,6010) FL 4 1.5"},
      {"FD", kLittle, Cat({{0x18, 0x00, 0x10, 0x60}, Text("FD"), {0x08, 0x00},
                  {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xBF}}),
       "(0018,6010) FD 8 -1"},
      {"AT", kLittle, Cat({{0x20, 0x00, 0x05, 0x91}, Text("AT"), {0x04, 0x00}, {0x28, 0x00, 0x10, 0x00}}),
       "(0020,9105) AT 4 (0028,0010)"},
      {"odd byte after the numbers", kLittle,
       Cat({{0x28, 0x00, 0x10, 0x00}, Text("US"), {0x03, 0x00}, {0x01, 0x00, 0x07}}),
       "(0028,0010) US 3 1..."},
      {"more than 16 numbers", kLittle,
       Cat({{0x28, 0x00, 0x10, 0x00}, Text("US"), {0x22, 0x00}, Fill(34, 0)}),
       "(0028,0010) US 34 0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0..."},
      {"OB, first bytes", kLittle, Cat({{0x02, 0x00, 0x01, 0x00}, Text("OB"), {0x00, 0x00},
                               {0x02, 0x00, 0x00, 0x00}, {0x00, 0x01}}),
       "(0002,0001) OB 2 00 01"},
      {"OW on the heap, 16 bytes then more", kLittle,
       Cat({{0xE0, 0x7F, 0x10, 0x00}, Text("OW"), {0x00, 0x00}, {0x50, 0x00, 0x00, 0x00},
            Fill(80, 0xAB)}),
       "(7FE0,0010) OW 80 AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB ..."},
      {"no value", kLittle, Cat({{0x08, 0x00, 0x21, 0x00}, Text("DA"), {0x00, 0x00}}),
       "(0008,0021) DA 0"},
      {"undefined length sequence", kLittle,
       Cat({{0x08, 0x00, 0x15, 0x11}, Text("SQ"), {0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}}),
       "(0008,1115) SQ 0"},
      {"implicit element: the dictionary's VR", kLittle,
       Cat({{0x28, 0x00, 0x11, 0x00}, {0x02, 0x00, 0x00, 0x00}, {0x00, 0x01}}),
       "(0028,0011) US 2 256"},
      {"implicit private element: no VR", kLittle,
       Cat({{0x09, 0x00, 0x10, 0x00}, {0x02, 0x00, 0x00, 0x00}, {0x41, 0x42}}),
       "(0009,0010) -- 2 41 42"},
      {"implicit pixel data of undefined length", kLittle,
       Cat({{0xE0, 0x7F, 0x10, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}}),
       "(7FE0,0010) OW undefined"},
      // Big endian: tags, lengths and numbers high byte first.
      {"big-endian text", kBig,
       Cat({{0x00, 0x08, 0x00, 0x60}, Text("CS"), {0x00, 0x02}, Text("MR")}),
       "(0008,0060) CS 2 [MR]"},
      {"big-endian US", kBig,
       Cat({{0x00, 0x28, 0x00, 0x10}, Text("US"), {0x00, 0x04}, {0x02, 0x00, 0xFF, 0xFF}}),
       "(0028,0010) US 4 512\\65535"},
      {"big-endian SS", kBig, Cat({{0x00, 0x28, 0x01, 0x06}, Text("SS"), {0x00, 0x02}, {0xFF, 0xFE}}),
       "(0028,0106) SS 2 -2"},
      {"big-endian UL", kBig,
       Cat({{0x00, 0x08, 0x00, 0x00}, Text("UL"), {0x00, 0x04}, {0x00, 0x00, 0x00, 0xBE}}),
       "(0008,0000) UL 4 190"},
      {"big-endian SL", kBig,
       Cat({{0x00, 0x18, 0x60, 0x10}, Text("SL"), {0x00, 0x04}, {0xFF, 0xFF, 0xFF, 0xFE}}),
       "(0018,6010) SL 4 -2"},
      {"big-endian FL", kBig,
       Cat({{0x00, 0x18, 0x60, 0x10}, Text("FL"), {0x00, 0x04}, {0x3F, 0xC0, 0x00, 0x00}}),
       "(0018,6010) FL 4 1.5"},
      {"big-endian FD", kBig, Cat({{0x00, 0x18, 0x60, 0x10}, Text("FD"), {0x00, 0x08},
                                   {0xBF, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}),
       "(0018,6010) FD 8 -1"},
      {"big-endian AT", kBig,
       Cat({{0x00, 0x20, 0x91, 0x05}, Text("AT"), {0x00, 0x04}, {0x00, 0x28, 0x00, 0x10}}),
       "(0020,9105) AT 4 (0028,0010)"},
      {"big-endian OW: the bytes as they stand", kBig,
       Cat({{0x7F, 0xE0, 0x00, 0x10}, Text("OW"), {0x00, 0x00}, {0x00, 0x00, 0x00, 0x04},
            {0x01, 0x02, 0x03, 0x04}}),
       "(7FE0,0010) OW 4 01 02 03 04"},
  };
  for (const DumpCase& c : cases) {
    // The meta element is little endian for the kBig rows as well, so the reader has to change
    // byte order where the data set begins.
    const Bytes meta = TransferSyntax(c.syntax);
    // The dump starts with the meta element's own line, whose length of 20 counts the zero that
    // the bracketed UID leaves out.
    EXPECT_EQ(Dumped(Image({meta, c.element})),
              "(0002,0010) UI 20 [" + std::string(c.syntax) + "]\n" + c.line + "\n")
        << c.name;
  }
}

TEST(DicomDump, ElementsInFileOrderEachOnItsLine) {
  // The tags run downwards, 0028 before 0008, so a dump that sorted them would fail. No transfer
  // syntax is named here, and the elements are still read as explicit little endian. The item has
  // no VR, hence the two dashes.
  const Bytes image = Image({
      Cat({{0x28, 0x00, 0x10, 0x00}, Text("US"), {0x02, 0x00}, {0x02, 0x00}}),
      Cat({{0x08, 0x00, 0x60, 0x00}, Text("CS"), {0x02, 0x00}, Text("CT")}),
      Cat({{0xFE, 0xFF, 0x00, 0xE0}, {0xFF, 0xFF, 0xFF, 0xFF}}),  // an item, undefined length
  });
  EXPECT_EQ(Dumped(image), "(0028,0010) US 2 2\n(0008,0060) CS 2 [CT]\n(FFFE,E000) -- 0\n");
}

// A sequence lists its items, the elements inside them and the delimiters, in either byte
// order and length form; a file without preamble is listed alike.
TEST(DicomDump, SequenceContentInFileOrderInBothByteOrders) {
  // With undefined lengths only the delimiters (FFFE,E00D) and (FFFE,E0DD) close the item and the
  // sequence. Items and delimiters carry no VR even in an explicit syntax: a four-byte length
  // follows the tag.
  const Bytes little = Cat({
      TransferSyntax(kLittle),
      {0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},  // sequence
      {0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF},                        // item
      {0x08, 0x00, 0x60, 0x00, 'C', 'S', 0x02, 0x00, 'C', 'T'},                // (0008,0060)
      {0xFE, 0xFF, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00},                        // item end
      {0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00},                        // sequence end
      {0x28, 0x00, 0x10, 0x00, 'U', 'S', 0x02, 0x00, 0x02, 0x00},              // (0028,0010)
  });
  // The same data set with its tags, lengths and numbers turned round; the VR letters and the text
  // keep their order.
  const Bytes big = Cat({
      TransferSyntax(kBig),
      {0x00, 0x08, 0x11, 0x15, 'S', 'Q', 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFF, 0xFE, 0xE0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x00, 0x08, 0x00, 0x60, 'C', 'S', 0x00, 0x02, 'C', 'T'},
      {0xFF, 0xFE, 0xE0, 0x0D, 0x00, 0x00, 0x00, 0x00},
      {0xFF, 0xFE, 0xE0, 0xDD, 0x00, 0x00, 0x00, 0x00},
      {0x00, 0x28, 0x00, 0x10, 'U', 'S', 0x00, 0x02, 0x00, 0x02},
  });
  // Defined lengths need no delimiters. The item holds one element of 4 tag, 2 VR, 2 length and 2
  // value bytes, 10 in all (0x0A); the sequence holds that and the item's 8-byte header, 18
  // (0x12). A change to the inner element has to be carried into both.
  const Bytes bigDefined = Cat({
      TransferSyntax(kBig),
      {0x00, 0x08, 0x11, 0x15, 'S', 'Q', 0x00, 0x00, 0x00, 0x00, 0x00, 0x12},  // 18 bytes
      {0xFF, 0xFE, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x0A},                        // 10 bytes
      {0x00, 0x08, 0x00, 0x60, 'C', 'S', 0x00, 0x02, 'C', 'T'},
      {0x00, 0x28, 0x00, 0x10, 'U', 'S', 0x00, 0x02, 0x00, 0x02},
  });
  // One text serves both byte orders, since these lines show decoded values and not the file's
  // bytes.
  const std::string content =
      "(0008,1115) SQ 0\n(FFFE,E000) -- 0\n(0008,0060) CS 2 [CT]\n(FFFE,E00D) -- 0\n"
      "(FFFE,E0DD) -- 0\n(0028,0010) US 2 2\n";
  const std::string meta = "(0002,0010) UI 20 [";
  EXPECT_EQ(Dumped(Image({little})), meta + kLittle + "]\n" + content);
  EXPECT_EQ(Dumped(Image({big})), meta + kBig + "]\n" + content);
  // The sequence's 18 bytes are counted in its line but not skipped: the item and its element
  // still get lines, and (0028,0010) follows with no delimiter between.
  EXPECT_EQ(Dumped(Image({bigDefined})), meta + kBig + "]\n" +
                                             "(0008,1115) SQ 18\n(FFFE,E000) -- 10\n"
                                             "(0008,0060) CS 2 [CT]\n(0028,0010) US 2 2\n");
  EXPECT_EQ(Dumped(big), Dumped(Image({big})));
}

TEST(DicomDump, NoDicomFileIsRefused) {
  // 200 bytes are more than the 128-byte preamble and the four-byte DICM mark need, so the content
  // is refused and not the length.
  const Bytes zeros = Fill(200, 0);
  // Filled beforehand to show that a refusal neither clears the caller's string nor adds to it.
  std::string out = "kept";
  EXPECT_FALSE(DumpFileImage(zeros.data(), zeros.size(), &out));
  EXPECT_EQ(out, "kept");
}

}  // namespace
