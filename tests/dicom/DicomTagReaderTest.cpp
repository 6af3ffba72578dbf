/*
 * Builds small DICOM images byte by byte, parses them with DicomTagReader and compares the
 * resulting flat element list with one written out by hand. The main table pairs the bytes after
 * the magic with the expected elements; each case goes through Parse twice, once from memory and
 * once from a temporary file, and ExpectElement compares the fields. Separate tests cover what the
 * reader refuses to open, leftover bytes at the end, lookup by tag and the terminator of inline
 * text. To pin down a new parsing rule, add a row to the table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>

#include "DicomFixture.h"
#include "DicomTagReader.h"

namespace {

// Every fixture is parsed both from memory and through a file on disk; both must agree.
enum class Source { Memory, File };
const Source kSources[] = {Source::Memory, Source::File};

// Both the TempFile and, in most tests, the image passed in are gone by the time the reader is
// queried. The values therefore have to outlive their source, and a reader that merely pointed
// into the image would fail here.
std::unique_ptr<DicomTagReader> Parse(const Bytes& image, Source source) {
  if (source == Source::Memory) return std::make_unique<DicomTagReader>(image.data(), image.size());
  TempFile file(image);
  return std::make_unique<DicomTagReader>(file.Wide().c_str());
}

const char* Name(Source source) { return source == Source::Memory ? "memory" : "file"; }

// What one DicomElement must hold. The length is kept apart from the value because the two can
// disagree: encapsulated pixel data reports 0xFFFFFFFF with no value bytes at all.
struct Expected {
  uint32_t tag;
  const char* vr;  // "" for none
  uint32_t length;
  bool onHeap;
  Bytes value;     // the value bytes; empty for an element without value
};

// Compares one element field by field. The ASSERTs leave only this function, so a caller's loop
// goes on to the next element after a failure.
void ExpectElement(const DicomElement* e, const Expected& x) {
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->tagId, x.tag);
  // An empty VR means two zero bytes. The second character is read only when the first is present,
  // since "" has nothing after its terminator.
  const char vr[2] = {x.vr[0], x.vr[0] ? x.vr[1] : '\0'};
  EXPECT_EQ(std::string(e->vr, 2), std::string(vr, 2));
  EXPECT_EQ(e->length, x.length);
  EXPECT_EQ(e->onHeap != 0, x.onHeap);
  // Byte 64 lies just past the longest inline value and must be zero for heap elements as well.
  EXPECT_EQ(e->inlineValue[64], 0);
  if (x.onHeap) {
    ASSERT_NE(e->heapValue, nullptr);
    EXPECT_EQ(Bytes(e->heapValue, e->heapValue + e->length), x.value);
  } else {
    EXPECT_EQ(e->heapValue, nullptr);
    // The expected value is padded with zeros to 64 bytes, so the unused tail is checked too: for
    // a 2-byte value, the other 62 bytes must be zero.
    Bytes inlineBytes = x.value;
    inlineBytes.resize(64, 0);
    EXPECT_EQ(Bytes(e->inlineValue, e->inlineValue + 64), inlineBytes);
  }
}

// One row of the table. The list is in file order and complete, so an extra element fails the case
// just as a missing one does.
struct ElementCase {
  const char* name;
  Bytes elements;  // everything after "DICM"
  std::vector<Expected> list;
};

// (0028,0010) "US" 512, explicit short form: a handy well-formed element.
const Bytes kRowsUs = {0x28, 0x00, 0x10, 0x00,  // (0028,0010)
                       'U', 'S', 0x02, 0x00,    // US, length 2
                       0x00, 0x02};             // 512
// Defined before the table because namespace-scope objects in one file are initialised in order,
// and the table copies both this and kRowsUs.
const Expected kRowsUsExpected = {0x00280010, "US", 2, false, {0x00, 0x02}};

// The overrun rows rely on kRowsUs being 10 bytes. After a short-form tag come 4 header bytes and
// those 10, so length 14 is kept and 15 dropped. After a long-form tag it is 8 + 10, so 18 is kept
// and 19 dropped. The 90-byte row is 8 + 72 + 10: its value starts again as 72 zero bytes, skipped
// in 18 steps of four, and then kRowsUs is read. Changing the size of kRowsUs shifts all these
// limits.
const ElementCase kElementCases[] = {
    {"explicit short form", kRowsUs, {kRowsUsExpected}},
    {"implicit takes the dictionary VR",
     {0x28, 0x00, 0x10, 0x00,  // (0028,0010)
      0x02, 0x00, 0x00, 0x00,  // no VR code: 32-bit length 2
      0x00, 0x02},
     {{0x00280010, "US", 2, false, {0x00, 0x02}}}},
    {"implicit private tag has no VR",
     {0x09, 0x00, 0x01, 0x10,  // (0009,1001)
      0x02, 0x00, 0x00, 0x00,  // length 2
      0xAB, 0xCD},
     {{0x00091001, "", 2, false, {0xAB, 0xCD}}}},
    {"implicit repeating overlay group folds onto 60FF",
     {0x02, 0x60, 0x00, 0x30,  // (6002,3000)
      0x04, 0x00, 0x00, 0x00,  // length 4
      1, 2, 3, 4},
     {{0x60023000, "OW", 4, false, {1, 2, 3, 4}}}},
    {"implicit pixel data is OW",
     {0xE0, 0x7F, 0x10, 0x00,  // (7FE0,0010)
      0x04, 0x00, 0x00, 0x00,  // length 4
      1, 2, 3, 4},
     {{0x7FE00010, "OW", 4, false, {1, 2, 3, 4}}}},
    {"long form with a 32-bit length goes to the heap",
     Cat({{0xE0, 0x7F, 0x10, 0x00,  // (7FE0,0010)
           'O', 'W', 0x00, 0x00,    // OW, reserved
           0x48, 0x00, 0x00, 0x00}, // length 72
          Fill(72, 0x11)}),
     {{0x7FE00010, "OW", 72, true, Fill(72, 0x11)}}},
    {"long form with nonzero reserved bytes takes them as the length",
     {0x42, 0x00, 0x11, 0x00,  // (0042,0011)
      'O', 'B', 0x03, 0x00,    // OB, "reserved" 3
      7, 8, 9},
     {{0x00420011, "OB", 3, false, {7, 8, 9}}}},
    {"unknown VR code is read as an implicit length",
     Cat({{0x08, 0x00, 0x90, 0x11,  // (0008,1190)
           'U', 'R', 0x00, 0x00},   // not a code: length 0x00005255
          Fill(0x5255, 'u')}),
     {{0x00081190, "UR", 0x5255, true, Fill(0x5255, 'u')}}},
    {"sequence and items of undefined length are flat entries",
     {0x08, 0x00, 0x15, 0x11,  // (0008,1115)
      'S', 'Q', 0x00, 0x00,    // SQ, reserved
      0xFF, 0xFF, 0xFF, 0xFF,  // undefined length
      0xFE, 0xFF, 0x00, 0xE0,  // item
      0xFF, 0xFF, 0xFF, 0xFF,  // undefined length
      0x10, 0x00, 0x10, 0x00,  // (0010,0010)
      'P', 'N', 0x02, 0x00,    // PN, length 2
      'A', 'B',
      0xFE, 0xFF, 0x0D, 0xE0,  // item delimiter
      0x00, 0x00, 0x00, 0x00,
      0xFE, 0xFF, 0xDD, 0xE0,  // sequence delimiter
      0x00, 0x00, 0x00, 0x00},
     {{0x00081115, "SQ", 0, false, {}},
      {0xFFFEE000, "", 0, false, {}},
      {0x00100010, "PN", 2, false, {'A', 'B'}},
      {0xFFFEE00D, "", 0, false, {}},
      {0xFFFEE0DD, "", 0, false, {}}}},
    {"encapsulated pixel data keeps its undefined length, fragments are items",
     {0xE0, 0x7F, 0x10, 0x00,  // (7FE0,0010)
      'O', 'B', 0x00, 0x00,    // OB, reserved
      0xFF, 0xFF, 0xFF, 0xFF,  // undefined length
      0xFE, 0xFF, 0x00, 0xE0,  // item
      0x04, 0x00, 0x00, 0x00,  // length 4
      0xFF, 0xD8, 0xFF, 0xD9,
      0xFE, 0xFF, 0xDD, 0xE0,  // sequence delimiter
      0x00, 0x00, 0x00, 0x00},
     {{0x7FE00010, "OB", 0xFFFFFFFF, false, {}},
      {0xFFFEE000, "DL", 4, false, {0xFF, 0xD8, 0xFF, 0xD9}},
      {0xFFFEE0DD, "", 0, false, {}}}},
    {"implicit pixel data of undefined length",
     {0xE0, 0x7F, 0x10, 0x00,    // (7FE0,0010)
      0xFF, 0xFF, 0xFF, 0xFF},   // undefined length
     {{0x7FE00010, "OW", 0xFFFFFFFF, false, {}}}},
    {"zero lengths: explicit keeps its VR, implicit gets none outside the pixel range",
     {0x10, 0x00, 0x10, 0x00,  // (0010,0010)
      'P', 'N', 0x00, 0x00,    // PN, length 0
      0x28, 0x00, 0x10, 0x00,  // (0028,0010)
      0x00, 0x00, 0x00, 0x00,  // implicit, length 0
      0xE0, 0x7F, 0x00, 0x00,  // (7FE0,0000), outside the pixel range
      0x00, 0x00, 0x00, 0x00,
      0xE0, 0x7F, 0x10, 0x00,  // (7FE0,0010)
      0x00, 0x00, 0x00, 0x00},
     {{0x00100010, "PN", 0, false, {}},
      {0x00280010, "", 0, false, {}},
      {0x7FE00000, "", 0, false, {}},
      {0x7FE00010, "OW", 0, false, {}}}},
    {"zero tags are skipped four bytes at a time",
     Cat({kRowsUs, {0x00, 0x00, 0x00, 0x00}, kRowsUs}),
     {kRowsUsExpected, kRowsUsExpected}},
    {"64 bytes stay inline, 65 go to the heap",
     Cat({{0x10, 0x00, 0x10, 0x00, 'L', 'O', 0x40, 0x00}, Fill(64, 'a'),  // LO, length 64
          {0x10, 0x00, 0x20, 0x00, 'L', 'O', 0x41, 0x00}, Fill(65, 'b')}), // LO, length 65
     {{0x00100010, "LO", 64, false, Fill(64, 'a')}, {0x00100020, "LO", 65, true, Fill(65, 'b')}}},
    {"a header word cut short counts as zero",
     {0x10, 0x00, 0x10, 0x00,  // (0010,0010)
      'P', 'N'},               // two bytes, then the end of the file
     {{0x00100010, "", 0, false, {}}}},
    {"a 32-bit length needs more than four bytes left",
     {0x42, 0x00, 0x11, 0x00,   // (0042,0011)
      'O', 'B', 0x00, 0x00,     // OB, reserved
      0x02, 0x00, 0x00, 0x00},  // exactly four bytes left: not read
     {{0x00420011, "OB", 0, false, {}}}},
    // The overrun test counts the length from the end of the tag: a short-form value may end up
    // to 4 bytes, a long-form value up to 8 bytes past the end of the file and is then kept
    // zero-filled, while parsing resumes at the start of the value.
    {"short-form value ending 4 bytes past the end is zero-filled",
     Cat({{0x10, 0x00, 0x10, 0x00, 'L', 'O', 0x0E, 0x00}, kRowsUs}),  // LO, length 14
     {{0x00100010, "LO", 14, false, Fill(14, 0)}, kRowsUsExpected}},
    {"short-form value ending 5 bytes past the end is discarded",
     Cat({{0x10, 0x00, 0x10, 0x00, 'L', 'O', 0x0F, 0x00}, kRowsUs}),  // LO, length 15
     {kRowsUsExpected}},
    {"long-form value ending 8 bytes past the end is zero-filled",
     Cat({{0x42, 0x00, 0x11, 0x00, 'O', 'B', 0x00, 0x00, 0x12, 0x00, 0x00, 0x00}, kRowsUs}),
     {{0x00420011, "OB", 18, false, Fill(18, 0)}, kRowsUsExpected}},
    {"long-form value ending 9 bytes past the end is discarded",
     Cat({{0x42, 0x00, 0x11, 0x00, 'O', 'B', 0x00, 0x00, 0x13, 0x00, 0x00, 0x00}, kRowsUs}),
     {kRowsUsExpected}},
    {"a zero-filled value may be long",
     Cat({{0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0x00, 0x00, 0x5A, 0x00, 0x00, 0x00},  // length 90
          Fill(72, 0), kRowsUs}),
     {{0x7FE00010, "OW", 90, true, Fill(90, 0)}, kRowsUsExpected}},
    {"a hostile length is discarded, not allocated",
     Cat({{0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0x00, 0x00, 0xF0, 0xFF, 0xFF, 0xFF}, kRowsUs}),
     {kRowsUsExpected}},
};

TEST(DicomTagReader, ReadsElementsByTheRules) {
  for (const ElementCase& c : kElementCases) {
    for (Source source : kSources) {
      SCOPED_TRACE(std::string(c.name) + " / " + Name(source));
      auto reader = Parse(Image({c.elements}), source);
      ASSERT_TRUE(reader->IsOpened());
      // Fatal, because the loop below indexes both lists by the same position.
      ASSERT_EQ(reader->GetCount(), c.list.size());
      for (size_t i = 0; i < c.list.size(); ++i) ExpectElement(reader->ElementAt(i), c.list[i]);
      // The index one past the last element must give null; callers can rely on that as the end of
      // the list.
      EXPECT_EQ(reader->ElementAt(static_cast<uint32_t>(c.list.size())), nullptr);
    }
  }
}

// 132 bytes is the shortest image that opens: a 128-byte preamble and the four magic letters. It
// opens with no elements, so a count of 0 alone does not tell an empty file from a refused one;
// IsOpened does.
TEST(DicomTagReader, AcceptsOnlyFilesWithTheMagic) {
  struct Case {
    const char* name;
    Bytes image;
    bool opened;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"127 bytes", Fill(127, 0), false},
      {"131 bytes", Cat({Fill(128, 0), Text("DIC")}), false},
      {"132 bytes ending in DICM", Header(), true},
      {"wrong magic", Cat({Fill(128, 0), Text("DICN")}), false},
      {"magic in lower case", Cat({Fill(128, 0), Text("dicm")}), false},
      {"text file", Text(std::string(200, 'x')), false},
  };
  for (const Case& c : cases) {
    for (Source source : kSources) {
      SCOPED_TRACE(std::string(c.name) + " / " + Name(source));
      auto reader = Parse(c.image, source);
      EXPECT_EQ(reader->IsOpened(), c.opened);
      EXPECT_EQ(reader->GetCount(), 0u);
    }
  }
}

// Covers a path that does not exist, a directory, which exists but is no regular file, and a null
// pointer.
TEST(DicomTagReader, UnreadablePathsAreNotOpened) {
  EXPECT_FALSE(DicomTagReader(L"/nonexistent/quorvel/none.dcm").IsOpened());
  EXPECT_FALSE(DicomTagReader(L"/tmp").IsOpened());
  EXPECT_FALSE(DicomTagReader(static_cast<const wchar_t*>(nullptr)).IsOpened());
}

TEST(DicomTagReader, RefusesFilesOf4GiB) {
  // A sparse file: the preamble and magic, then zeros up to 4 GiB.
  TempFile file(Header());
  // Opened without O_TRUNC, so the valid header stays in place and the size is the only reason
  // left to refuse the file.
  const int fd = open(file.path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // 1 << 32 is 4294967296, one more than a 32-bit size can hold. The cast comes before the shift
  // because shifting a 32-bit int that far is undefined.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(1) << 32), 0);
  close(fd);
  EXPECT_FALSE(DicomTagReader(file.Wide().c_str()).IsOpened());
}

// With four stray bytes there is a whole tag, (2828,2828), but nothing after it; even that must
// not add an element. The element before the stray bytes must stay intact.
TEST(DicomTagReader, StrayBytesAtTheEndEndParsing) {
  for (size_t stray = 1; stray <= 4; ++stray) {
    SCOPED_TRACE(stray);
    auto reader = Parse(Image({kRowsUs, Fill(stray, 0x28)}), Source::Memory);
    ASSERT_EQ(reader->GetCount(), 1u);
    ExpectElement(reader->ElementAt(0), kRowsUsExpected);
  }
}

// The flat list is sequence 0, item 1, nested Rows 2, delimiter 3, outer Rows 4. Find goes by list
// order and knows no nesting, so it returns entry 2 with the value 64 and not the outer 512. A
// caller that wants the outer element cannot get it through Find here.
TEST(DicomTagReader, FindReturnsTheFirstOccurrence) {
  const Bytes image = Image({
      {0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},  // SQ, undefined
      {0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF},                        // item, undefined
      {0x28, 0x00, 0x10, 0x00, 'U', 'S', 0x02, 0x00, 0x40, 0x00},              // nested Rows 64
      {0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00},                        // delimiter
      kRowsUs,                                                                 // Rows 512
  });
  auto reader = Parse(image, Source::Memory);
  const DicomElement* rows = reader->Find(0x00280010);
  ASSERT_NE(rows, nullptr);
  // Compares pointers, so Find has to return the list's own entry and not an equal copy.
  EXPECT_EQ(rows, reader->ElementAt(2));
  EXPECT_EQ(rows->inlineValue[0], 0x40);
  EXPECT_EQ(reader->Find(0x00280011), nullptr);
  EXPECT_EQ(reader->Find(0), nullptr);
}

// A value of 64 bytes fills the inline space completely, so strlen can stop only at the extra zero
// byte behind it.
TEST(DicomTagReader, InlineTextReadsAsZeroTerminated) {
  auto reader = Parse(Image({{0x10, 0x00, 0x10, 0x00, 'L', 'O', 0x40, 0x00}, Fill(64, 'z')}),
                      Source::Memory);
  ASSERT_EQ(reader->GetCount(), 1u);
  EXPECT_EQ(std::strlen(reader->ElementAt(0)->inlineValue), 64u);
}

}  // namespace
