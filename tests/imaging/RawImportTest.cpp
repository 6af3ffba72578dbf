// The RAW import: a reason for every kind of path that cannot be read, never a wait on a pipe
// or device, every sample layout, and a store that a failure leaves alone.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "Imaging.h"
#include "ImagingTestSupport.h"

namespace {

namespace fs = std::filesystem;

// The shifts fix the order of the bytes whatever the machine's own order is: {1, 2} becomes the
// bytes 01 00 02 00, and 0x1234 becomes 34 12.
std::string LittleEndian(const std::vector<uint16_t>& samples) {
  std::string bytes;
  for (const uint16_t s : samples) {
    bytes += static_cast<char>(s & 0xFF);
    bytes += static_cast<char>(s >> 8);
  }
  return bytes;
}

// Copies by the store's pixel count, not by width times height, so samples left over after the
// last whole row show up in a comparison. A store without pixels gives an empty vector.
std::vector<uint16_t> Held(const RAWProcessor& store) {
  const uint16_t* p = store.GetPixels();
  return p ? std::vector<uint16_t>(p, p + store.GetPixelCount()) : std::vector<uint16_t>();
}

TEST(LoadFailureText, NamesEveryCause) {
  const struct {
    LoadReason reason;
    const char* text;
  } cases[] = {
      {LoadReason::Loaded, ""},
      {LoadReason::NoSuchFile, "no such file"},
      {LoadReason::IsFolder, "is a folder"},
      {LoadReason::NotRegularFile, "is not a regular file"},
      {LoadReason::PermissionDenied, "permission denied"},
      {LoadReason::SymlinkLoop, "too many levels of symbolic links"},
      {LoadReason::Empty, "is empty"},
      {LoadReason::TooLarge, "is too large"},
      {LoadReason::NoWholeRow, "holds no whole row"},
      {LoadReason::ReadError, "read error"},
      {LoadReason::OutOfMemory, "not enough memory for an image of 40000 x 3072"},
      {LoadReason::NotDicom, "is not a DICOM file"},
      {LoadReason::DicomRefused, "holds no image (Basic Text SR)"},  // the reader's own words
  };
  // The same size and cause are set for each reason, so the text has to pick what belongs to it:
  // the size appears for OutOfMemory alone, the cause for DicomRefused alone, and the other texts
  // must stay free of both.
  for (const auto& c : cases) {
    LoadResult result;
    result.reason = c.reason;
    result.width = 40000;
    result.height = 3072;
    result.cause = "holds no image (Basic Text SR)";
    EXPECT_EQ(c.text, LoadFailureText(result)) << static_cast<int>(c.reason);
    EXPECT_EQ(c.reason == LoadReason::Loaded, result.ok());
  }
}

// Every hostile path gets its reason; each import runs in a child that an alarm ends, so a
// read that waited on a pipe or a device would fail the test instead of hanging it.
TEST(RawImport, RefusesWhatCannotBeReadWithItsReason) {
  ScratchFolder folder;
  const std::string good = folder.File("good.raw");
  // Four samples in eight bytes: two rows fit, five do not. The table below uses this one file for
  // both outcomes.
  WriteText(good, LittleEndian({1, 2, 3, 4}));
  fs::create_directory(folder.File("folder.raw"));
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would wait for
  // ever.
  ASSERT_EQ(0, mkfifo(folder.File("fifo.raw").c_str(), 0600));
  fs::create_symlink("missing.raw", folder.File("dangling.raw"));
  // A link that names itself: following it can never reach a file.
  fs::create_symlink("loop.raw", folder.File("loop.raw"));
  WriteText(folder.File("empty.raw"), "");
  WriteText(folder.File("one.raw"), "x");
  WriteText(folder.File("locked.raw"), LittleEndian({1, 2}));
  // Mode 0 shuts out the owner too, but not root, so the case that uses this file drops root's
  // rights first.
  ASSERT_EQ(0, chmod(folder.File("locked.raw").c_str(), 0));
  {
    std::ofstream(folder.File("huge.raw"), std::ios::binary).put(0);
    // 4294967296 bytes, one more than 32 bits can count. The 3 GiB file of the memory test further
    // down has to get past this check, so the limit lies between the two sizes.
    fs::resize_file(folder.File("huge.raw"), uint64_t(1) << 32);  // sparse: costs no disk
  }
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = folder.File("socket.raw");
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  // Binding is what creates the socket's entry in the folder. Nobody has to listen, since the
  // import should go by the kind of file.
  ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));

  // One row per path, with the height asked for and the reason expected. A path that goes on below
  // a regular file, and the empty path, both count as no such file.
  const struct {
    std::string path;
    uint32_t height;
    LoadReason reason;
    bool asNobody;  // read by an ordinary user: root may read any file
  } cases[] = {
      {folder.File("missing.raw"), 1, LoadReason::NoSuchFile, false},
      {good + "/inside.raw", 1, LoadReason::NoSuchFile, false},
      {"", 1, LoadReason::NoSuchFile, false},
      {folder.File("folder.raw"), 1, LoadReason::IsFolder, false},
      {folder.File("fifo.raw"), 1, LoadReason::NotRegularFile, false},
      {"/dev/zero", 1, LoadReason::NotRegularFile, false},
      {socketPath, 1, LoadReason::NotRegularFile, false},
      {folder.File("dangling.raw"), 1, LoadReason::NoSuchFile, false},
      {folder.File("loop.raw"), 1, LoadReason::SymlinkLoop, false},
      {folder.File("locked.raw"), 1, LoadReason::PermissionDenied, true},
      {folder.File("empty.raw"), 1, LoadReason::Empty, false},
      {folder.File("one.raw"), 1, LoadReason::NoWholeRow, false},
      {folder.File("huge.raw"), 1, LoadReason::TooLarge, false},
      {good, 5, LoadReason::NoWholeRow, false},  // 4 samples, 5 rows
      {good, 2, LoadReason::Loaded, false},
      {good, 2, LoadReason::Loaded, true},
  };
  // Without search permission on the folder the cases run as nobody would all end in
  // PermissionDenied, including the one that must load.
  ASSERT_EQ(0, chmod(folder.path().c_str(), 0755));  // nobody may look into the folder
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.asNobody ? " as nobody" : ""));
    // The child answers with a number because a failed expectation inside another process would
    // not reach this one. The reason itself is the normal answer, and 95 to 99 each name a check
    // that failed on the way.
    const int status = RunInChild([&] {
      // An unhandled alarm signal ends the process after five seconds, which the parent then sees
      // as a wrong status.
      alarm(5);
      // The group has to go first: once the user is no longer root, the process may not change its
      // group. When the tests are not run by root the case simply runs as the current user.
      if (c.asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
      RAWProcessor store;
      RawImportOptions options;
      options.height = c.height;
      const LoadResult result = ImportRaw(c.path, options, store);
      uint64_t size = 0;
      const LoadResult checked = CheckImageFile(c.path, &size);
      // The check agrees with the import on everything it looks at.
      const bool pathProblem = c.reason != LoadReason::Empty && c.reason != LoadReason::TooLarge &&
                               c.reason != LoadReason::NoWholeRow && c.reason != LoadReason::Loaded;
      // The check does not judge the content's size, so an empty file, the 4 GiB file and one with
      // too few samples all pass it, while the import refuses them.
      if (checked.reason != (pathProblem ? c.reason : LoadReason::Loaded)) return 98;
      // Reading the whole file refuses what the import refuses before it counts rows.
      std::vector<uint8_t> bytes;
      // No height is passed here, so a file with too few samples for the rows asked is read in
      // full: good.raw gives its eight bytes even in the case with five rows.
      const LoadResult whole = ReadWholeFile(c.path, &bytes);
      if (whole.reason != (c.reason == LoadReason::NoWholeRow ? LoadReason::Loaded : c.reason))
        return 96;
      if (whole.ok() && bytes.size() != size) return 95;
      // The store was new, so any pixel in it after a refusal was left there by the failed import.
      if (!result.ok() && store.GetPixelCount() != 0) return 97;
      return static_cast<int>(result.reason);
    });
    EXPECT_EQ(static_cast<int>(c.reason), status);
  }
  close(sock);
}

TEST(RawImport, ReportsTheSizeOfTheImageItCouldNotRead) {
  ScratchFolder folder;
  WriteText(folder.File("tiny.raw"), LittleEndian({1, 2, 3}));
  RAWProcessor store;
  RawImportOptions options;
  options.height = 4;
  // Three samples over four rows give a width of 3 / 4 = 0. The result keeps that geometry
  // although nothing was loaded.
  const LoadResult result = ImportRaw(folder.File("tiny.raw"), options, store);
  EXPECT_EQ(LoadReason::NoWholeRow, result.reason);
  EXPECT_EQ(0u, result.width);
  EXPECT_EQ(4u, result.height);
  uint64_t size = 0;
  EXPECT_TRUE(CheckImageFile(folder.File("tiny.raw"), &size).ok());
  EXPECT_EQ(6u, size);
  // The size is an optional output: a caller that wants just the verdict may pass null.
  EXPECT_TRUE(CheckImageFile(folder.File("tiny.raw"), nullptr).ok());
}

// One file and what the import must make of it. The samples are all that the store holds, which
// can be more than width times height when the last row is incomplete.
struct LayoutCase {
  const char* name;
  std::string bytes;
  RawImportOptions options;
  std::vector<uint16_t> samples;
  uint32_t width, height;
};

class RawLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RawLayouts, ReadsSamplesAndGeometry) {
  const LayoutCase& c = GetParam();
  ScratchFolder folder;
  WriteText(folder.File("image.raw"), c.bytes);
  RAWProcessor store;
  const LoadResult result = ImportRaw(folder.File("image.raw"), c.options, store);
  ASSERT_TRUE(result.ok()) << LoadFailureText(result);
  EXPECT_TRUE(store.loaded);
  EXPECT_EQ(c.samples, Held(store));
  EXPECT_EQ(c.width, store.width);
  EXPECT_EQ(c.height, store.height);
  EXPECT_EQ(c.width, result.width);
  EXPECT_EQ(c.height, result.height);
}

// Built from numbers so that zero bytes are kept; a string made from a literal would end at the
// first one.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

RawImportOptions Options(uint32_t height, bool bigEndian = false, bool singleByte = false) {
  RawImportOptions options;
  options.height = height;
  options.bigEndian = bigEndian;
  options.singleByte = singleByte;
  return options;
}

// The values repeat after 997 samples, which divides neither 2 nor 3072, so a block of rows put in
// the wrong place does not match by chance.
std::vector<uint16_t> Ramp(size_t n) {
  std::vector<uint16_t> ramp(n);
  for (size_t i = 0; i < n; ++i) ramp[i] = static_cast<uint16_t>(i % 997);
  return ramp;
}

// Since 7 is odd, each run of 256 bytes takes every byte value once. Byte 37, for example, is 259
// % 256 = 3.
std::string SingleBytes(size_t n) {
  std::string bytes;
  for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 7 % 256);
  return bytes;
}

// Must follow the same formula as SingleBytes. The samples are unsigned, so a byte of 255 has to
// arrive as 255 and not as a sign-extended 65535.
std::vector<uint16_t> SingleByteSamples(size_t n) {
  std::vector<uint16_t> samples;
  for (size_t i = 0; i < n; ++i) samples.push_back(static_cast<uint16_t>(i * 7 % 256));
  return samples;
}

// The width is the number of samples divided by the height, rounded down: 5 / 2 = 2, 3000007 /
// 1000 = 3000 with 7 left over, and 6145 / 3072 = 2 with one left over.
INSTANTIATE_TEST_SUITE_P(
    Files, RawLayouts,
    ::testing::Values(
        // The fifth sample is outside the 2 x 2 image but stays in the store.
        LayoutCase{"RemainderKept", Bytes({1, 0, 2, 0, 3, 0, 4, 0, 5, 0}), Options(2),
                   {1, 2, 3, 4, 5}, 2, 2},
        LayoutCase{"OddByteIgnored", Bytes({1, 0, 2, 0, 3, 0, 9}), Options(1), {1, 2, 3}, 3, 1},
        LayoutCase{"LittleEndian", Bytes({0x34, 0x12}), Options(1), {0x1234}, 1, 1},
        LayoutCase{"BigEndian", Bytes({0x34, 0x12, 0xFF, 0x00}), Options(1, true),
                   {0x3412, 0xFF00}, 2, 1},
        LayoutCase{"SingleByte", Bytes({0, 7, 255, 128, 1, 2}), Options(2, false, true),
                   {0, 7, 255, 128, 1, 2}, 3, 2},
        // More than one piece of the single-byte reader, and a byte order that does not apply.
        LayoutCase{"SingleByteLarge", SingleBytes(3000007), Options(1000, true, true),
                   SingleByteSamples(3000007), 3000, 1000},
        LayoutCase{"HeightZeroIsTheDetectorHeight", LittleEndian(Ramp(2 * 3072 + 1)), Options(0),
                   Ramp(2 * 3072 + 1), 2, 3072}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawImport, AFailureLeavesThePreviousImage) {
  ScratchFolder folder;
  WriteText(folder.File("previous.raw"), LittleEndian({7, 8, 9, 10, 11, 12}));
  WriteText(folder.File("empty.raw"), "");
  WriteText(folder.File("short.raw"), LittleEndian({1, 2}));
  RAWProcessor store;
  ASSERT_TRUE(ImportRaw(folder.File("previous.raw"), Options(2), store).ok());
  for (const std::string name : {"empty.raw", "short.raw", "missing.raw", ""}) {
    SCOPED_TRACE(name);
    // The height asked for differs from the stored one, so an import that wrote its geometry
    // before it failed would show up as a height of 3. In short.raw two samples cannot fill three
    // rows.
    EXPECT_FALSE(ImportRaw(folder.File(name), Options(3), store).ok());
    EXPECT_TRUE(store.loaded);
    EXPECT_EQ((std::vector<uint16_t>{7, 8, 9, 10, 11, 12}), Held(store));
    EXPECT_EQ(3u, store.width);
    EXPECT_EQ(2u, store.height);
    // The highest sample of the first image: values derived from the pixels have to survive the
    // failure as well.
    EXPECT_EQ(12, store.maxLevel);
  }
}

// A file larger than the memory the process may have: the import says how large the image
// was and keeps the old one. Run in a child whose address space is limited.
TEST(RawImport, NotEnoughMemoryIsAReasonAndKeepsThePreviousImage) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs the whole address space";
  ScratchFolder folder;
  WriteText(folder.File("previous.raw"), LittleEndian({7, 8, 9, 10}));
  {
    std::ofstream(folder.File("large.raw"), std::ios::binary).put(0);
    fs::resize_file(folder.File("large.raw"), uint64_t(3) << 30);  // 1.5 G samples
  }
  // The limit holds for the whole process and an ordinary user cannot raise it again, hence the
  // child. The codes 10 to 14 tell which step failed.
  const int status = RunInChild([&] {
    RAWProcessor store;
    // Loaded before the limit is set, so that there is an image to lose when the large import
    // fails.
    if (!ImportRaw(folder.File("previous.raw"), Options(2), store).ok()) return 10;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(1) << 30;
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 11;
    // 3221225472 bytes are 1610612736 samples, and over 3072 rows that makes the width of 524288
    // in the expected text. The file alone is three times the address space allowed.
    const LoadResult result = ImportRaw(folder.File("large.raw"), Options(3072), store);
    if (result.reason != LoadReason::OutOfMemory) return 12;
    if (LoadFailureText(result) != "not enough memory for an image of 524288 x 3072") return 13;
    if (Held(store) != std::vector<uint16_t>{7, 8, 9, 10} || store.width != 2) return 14;
    return 0;
  });
  EXPECT_EQ(0, status);
}

}  // namespace
