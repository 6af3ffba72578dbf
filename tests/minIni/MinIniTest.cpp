#include "minIni.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/ProcessLimits.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(QUORVEL_SOURCE_DIR) / "tests/minIni/fixtures";
const fs::path kGolden = fs::path(QUORVEL_SOURCE_DIR) / "tests/minIni/golden";

// Bounded, so that a settings path wrongly left pointing at a device cannot hang a test.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(1 << 16, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

ino_t Inode(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Each test works on copies in a folder of its own, removed afterwards.
class MinIni : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/minini_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Copies a fixture into the folder; an empty name leaves the settings file missing.
  std::string Copy(const std::string& fixture) {
    const fs::path path = dir_ / "settings.ini";
    if (!fixture.empty()) fs::copy_file(kFixtures / fixture, path);
    return path.string();
  }
  // The folder holds exactly the settings file: no temporary file is left behind.
  void ExpectOnlySettingsFile() {
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename(), "settings.ini");
      ++files;
    }
    EXPECT_EQ(files, 1);
  }

  fs::path dir_;
};

// A number stored under a name: an expected reading or a value to write.
struct LongCase {
  const char* section;
  const char* key;
  int32_t value;
};

struct ReadCase {
  const char* fixture;
  const char* section;
  const char* key;
  const char* expected;  // "<default>" when the key must not be found
};

TEST_F(MinIni, GetStringFollowsTheDialect) {
  const ReadCase cases[] = {
      {"dialect.ini", "COLORS", "iv_minimap", "0xff555500"},  // names ignore case
      {"dialect.ini", "colors", "HG_1", "88"},                // colon separator
      {"dialect.ini", "colors", "DUP", "first"},              // first entry wins
      {"dialect.ini", "colors", "quoted", "a;b"},
      {"dialect.ini", "colors", "escaped", "say \"hi\" and \"bye\""},
      {"dialect.ini", "colors", "hashed", "abc"},
      {"dialect.ini", "colors", "escaped_semicolon", "a\";b"},
      {"dialect.ini", "colors", "empty", ""},
      {"dialect.ini", "colors", "empty_quotes", ""},
      {"dialect.ini", "colors", "lone_quote", "\""},
      {"dialect.ini", "colors", "commented", ""},
      {"dialect.ini", "colors", "spaced", "padded value"},
      {"dialect.ini", "colors", "half", "\"open ; still inside"},
      {"dialect.ini", "colors", "hidden", "<default>"},       // comment lines never match
      {"dialect.ini", "colors", "#hidden", "<default>"},
      {"dialect.ini", "colors", "no separator here", "<default>"},
      {"dialect.ini", "colors", "inner", "<default>"},        // [ COLORS ] is another section
      {"dialect.ini", " COLORS ", "inner", "blanks belong to the name"},
      {"dialect.ini", "colors", "late", "<default>"},         // second header never seen
      {"dialect.ini", "flags", "stray", "<default>"},         // "[unclosed" ends the section
      {"dialect.ini", "", "top", "before any header"},
      {"dialect.ini", nullptr, "top", "before any header"},
      {"dialect.ini", "colors", "top", "<default>"},
      {"dialect.ini", "", "HG_1", "<default>"},
      {"dialect.ini", "missing", "X", "<default>"},
      {"bom.ini", "", "first", "1"},                          // the mark counts as blanks
      {"bom.ini", "COLORS", "HG_2", "0x00ff0000"},
      {"bom.ini", "COLORS", "accent", "t"},                   // high bytes at both ends go
      {"nul_bytes.ini", "a", "k", "v"},                       // a NUL ends the line's text
      {"nul_bytes.ini", "a", "nul", "<default>"},
      {"nul_bytes.ini", "a", "after", "2"},
      {"long_line.ini", "s", "pad", nullptr},                 // null: the 507 x of the piece
      {"long_line.ini", "s", "key", "hidden"},                // the piece after 511 bytes
      {"long_line.ini", "s", "next", "1"},
      {"no_final_newline.ini", "POSITION", "X", "20"},
      {"", "POSITION", "X", "<default>"},                     // missing file
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " [" + (c.section ? c.section : "null") + "] " + c.key);
    fs::remove(dir_ / "settings.ini");
    const std::string path = Copy(c.fixture);
    char buffer[600];
    const int size =
        IniGetString(c.section, c.key, "<default>", buffer, sizeof buffer, path.c_str());
    EXPECT_EQ(buffer, c.expected ? std::string(c.expected) : std::string(507, 'x'));
    EXPECT_EQ(size, static_cast<int>(strlen(buffer)));
  }
}

TEST_F(MinIni, GetStringGuardsItsBuffer) {
  const std::string path = Copy("dialect.ini");
  char buffer[8] = "keep";
  EXPECT_EQ(IniGetString("colors", "HG_1", "d", buffer, 0, path.c_str()), 0);
  EXPECT_EQ(IniGetString("colors", nullptr, "d", buffer, sizeof buffer, path.c_str()), 0);
  EXPECT_EQ(IniGetString("colors", "HG_1", "d", nullptr, sizeof buffer, path.c_str()), 0);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(IniGetString("colors", "IV_MINIMAP", "d", buffer, 5, path.c_str()), 4);
  EXPECT_STREQ(buffer, "0xff");
  EXPECT_EQ(IniGetString("colors", "nothing", "default", buffer, 4, path.c_str()), 3);
  EXPECT_STREQ(buffer, "def");
  EXPECT_EQ(IniGetString("colors", "nothing", nullptr, buffer, 4, path.c_str()), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(IniGetString("colors", "HG_1", "d", buffer, sizeof buffer, nullptr), 1);
  EXPECT_STREQ(buffer, "d");
}

TEST_F(MinIni, GetLongParsesBaseSignAndRange) {
  const std::string path = Copy("dialect.ini");
  const LongCase cases[] = {
      {"numbers", "X", 20},  {"numbers", "Y", 20},       {"numbers", "hex", 31},
      {"numbers", "mixed", 1}, {"numbers", "word", 0},    {"numbers", "huge", INT32_MAX},
      {"numbers", "tiny", INT32_MIN}, {"numbers", "negative", -42},
      {"colors", "IV_MINIMAP", INT32_MAX},  // beyond the range in base 16 as well
      {"colors", "empty", -7}, {"colors", "missing", -7}, {"numbers", nullptr, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "null");
    EXPECT_EQ(IniGetLong(c.section, c.key, -7, path.c_str()), c.value);
  }
}

TEST_F(MinIni, GetBoolReadsTheFirstByte) {
  const std::string path = Copy("dialect.ini");
  const struct {
    const char* key;
    int expected;  // with the default 7, which no boolean value gives
  } cases[] = {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 0}, {"e", 0}, {"f", 0},
               {"g", 7}, {"h", 7}, {"missing", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(IniGetBool("flags", c.key, 7, path.c_str()), c.expected);
  }
}

TEST_F(MinIni, PutKeepsEveryOtherByte) {
  const struct {
    const char* golden;
    const char* fixture;  // "" for a missing settings file
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"replace_key", "settings.ini", "POSITION", "X", "100"},
      {"insert_before_next_header", "settings.ini", "POSITION", "W", "800"},
      {"append_section", "settings.ini", "COLORS", "HG_1", "88"},
      {"append_to_last_section", "settings.ini", "RAWIMAGE", "SWAP", "1"},
      {"match_ignores_case", "settings.ini", "position", "x", "5"},
      {"before_first_header", "settings.ini", "", "top", "1"},
      {"quote_on_write", "settings.ini", "DEFAULT", "NOTE", "a;b"},
      {"new_section_after_unterminated_line", "no_final_newline.ini", "DEFAULT", "HEIGHT", "3072"},
      {"new_key_after_unterminated_line", "no_final_newline.ini", "POSITION", "Y", "30"},
      {"new_key_after_bare_line_feed", "lf_only.ini", "a", "n", "2"},
      {"replace_in_bare_line_feed_file", "lf_only.ini", "a", "k", "5"},
      {"keep_nul_bytes", "nul_bytes.ini", "a", "after", "3"},
      {"keep_long_line", "long_line.ini", "s", "next", "2"},
      {"replace_long_line_piece", "long_line.ini", "s", "key", "shown"},
      {"create_from_empty", "empty.ini", "POSITION", "X", "20"},
      {"create_from_empty", "", "POSITION", "X", "20"},
      {"keep_byte_order_mark", "bom.ini", "COLORS", "HG_2", "0x0000ff00"},
      {"first_duplicate_wins", "dialect.ini", "colors", "dup", "third"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.golden) + " from " + (*c.fixture ? c.fixture : "nothing"));
    fs::remove(dir_ / "settings.ini");
    const std::string path = Copy(c.fixture);
    ASSERT_EQ(IniPutString(c.section, c.key, c.value, path.c_str()), 1);
    EXPECT_EQ(ReadBytes(path), ReadBytes(kGolden / (std::string(c.golden) + ".ini")));
    char buffer[512];
    IniGetString(c.section, c.key, "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, c.value);
    ExpectOnlySettingsFile();
  }
}

TEST_F(MinIni, FirstRunWritesTheSavedKeysInOrder) {
  const std::string path = Copy("");
  const LongCase saved[] = {{"POSITION", "X", 20}, {"POSITION", "Y", 30}, {"POSITION", "W", 800},
               {"POSITION", "H", 515}, {"DEFAULT", "HEIGHT", 3072}, {"DEFAULT", "ROTATE", 0},
               {"RAWIMAGE", "INVERT", 1}};
  for (const auto& s : saved) ASSERT_EQ(IniPutLong(s.section, s.key, s.value, path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path),
            "[POSITION]\r\nX=20\r\nY=30\r\nW=800\r\nH=515\r\n[DEFAULT]\r\nHEIGHT=3072\r\n"
            "ROTATE=0\r\n[RAWIMAGE]\r\nINVERT=1\r\n");
  ASSERT_EQ(IniPutLong("DEFAULT", "ROTATE", -2147483647 - 1, path.c_str()), 1);
  EXPECT_EQ(IniGetLong("DEFAULT", "ROTATE", 0, path.c_str()), INT32_MIN);
  EXPECT_NE(ReadBytes(path).find("\r\nROTATE=-2147483648\r\n"), std::string::npos);
}

TEST_F(MinIni, QuotedValuesRoundTrip) {
  const struct {
    const char* value;
    const char* line;  // the entry as written
  } cases[] = {
      {"a;b", "V=\"a;b\"\r\n"},
      {"#hash", "V=\"#hash\"\r\n"},
      {"say \"hi\"", "V=\"say \\\"hi\\\"\"\r\n"},
      {"\"\"", "V=\"\\\"\\\"\"\r\n"},
      {"x\"", "V=\"x\\\"\"\r\n"},
      {"x\";y", "V=\"x\\\";y\"\r\n"},
      {"\\\"", "V=\"\\\\\"\"\r\n"},
      {"trailing space ", "V=\"trailing space \"\r\n"},
      {"ends in a;backslash\\", "V=\"ends in a;backslash\\\"\r\n"},
      {"back\\slash", "V=back\\slash\r\n"},
      {"plain", "V=plain\r\n"},
      {"", "V=\r\n"},
  };
  const std::string path = Copy("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(IniPutString("", "V", c.value, path.c_str()), 1);
    EXPECT_EQ(ReadBytes(path), c.line);
    char buffer[512];
    IniGetString("", "V", "<default>", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, c.value);
  }
}

TEST_F(MinIni, OverlongValuesAreCutToOneLine) {
  const std::string path = Copy("");
  const std::string plain(600, 'p');
  ASSERT_EQ(IniPutString("", "KEY", plain.c_str(), path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path), "KEY=" + std::string(505, 'p') + "\r\n");

  // 300 quotes need 600 bytes escaped: the cut keeps whole escapes and the closing quote.
  const std::string quotes(300, '"');
  ASSERT_EQ(IniPutString("", "KEY", quotes.c_str(), path.c_str()), 1);
  std::string escaped;
  for (int i = 0; i < 251; ++i) escaped += "\\\"";
  EXPECT_EQ(ReadBytes(path), "KEY=\"" + escaped + "\"\r\n");
  char buffer[512];
  IniGetString("", "KEY", "", buffer, sizeof buffer, path.c_str());
  EXPECT_EQ(buffer, std::string(251, '"'));
}

TEST_F(MinIni, UnchangedValueLeavesTheFileAlone) {
  const std::string path = Copy("settings.ini");
  ASSERT_EQ(IniPutLong("POSITION", "X", 20, path.c_str()), 1);  // the value already there
  const ino_t original = Inode(path);
  ASSERT_EQ(IniPutLong("POSITION", "X", 21, path.c_str()), 1);
  const ino_t rewritten = Inode(path);
  EXPECT_NE(rewritten, original);  // replaced through the temporary file
  ASSERT_EQ(IniPutLong("POSITION", "X", 21, path.c_str()), 1);
  EXPECT_EQ(Inode(path), rewritten);
  ExpectOnlySettingsFile();
}

TEST_F(MinIni, TheTemporaryFileIsNeverAFixedName) {
  // A file of the fixed name an older version used, and a path ending in '~' as that name did.
  const fs::path path = dir_ / "settings~";
  fs::copy_file(kFixtures / "settings.ini", path);
  std::ofstream(dir_ / "settings~~") << "someone else's";
  ASSERT_EQ(IniPutString("POSITION", "X", "100", path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path), ReadBytes(kGolden / "replace_key.ini"));
  EXPECT_EQ(ReadBytes(dir_ / "settings~~"), "someone else's");
}

TEST_F(MinIni, UnwritableNamesAndValuesAreRefused) {
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"DEFAULT", "[KEY", "1"},  {"DEFAULT", ";KEY", "1"}, {"DEFAULT", " KEY", "1"},
      {"DEFAULT", "KEY ", "1"},  {"DEFAULT", "K=EY", "1"}, {"DEF]AULT", "KEY", "1"},
      {"DEFAULT", "KEY", "1\nX=2"}, {"DEFAULT", "K\nEY", "1"}, {"DEF\nAULT", "KEY", "1"},
      {"DEFAULT", nullptr, "1"},
  };
  const std::string longKey(509, 'k');
  const std::string longSection(508, 's');
  const std::string path = Copy("settings.ini");
  const std::string before = ReadBytes(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + (c.key ? c.key : "null") + "/" + c.value);
    EXPECT_EQ(IniPutString(c.section, c.key, c.value, path.c_str()), 0);
  }
  EXPECT_EQ(IniPutString("DEFAULT", longKey.c_str(), "", path.c_str()), 0);
  EXPECT_EQ(IniPutString(longSection.c_str(), "KEY", "", path.c_str()), 0);
  EXPECT_EQ(ReadBytes(path), before);
  ExpectOnlySettingsFile();

  // One byte shorter, the entry and the header fill a line exactly and read back.
  const char* key = longKey.c_str() + 1;
  const char* section = longSection.c_str() + 1;
  ASSERT_EQ(IniPutString("DEFAULT", key, "", path.c_str()), 1);
  ASSERT_EQ(IniPutString(section, "KEY", "", path.c_str()), 1);
  char buffer[8];
  EXPECT_EQ(IniGetString("DEFAULT", key, "<d>", buffer, sizeof buffer, path.c_str()), 0);
  EXPECT_EQ(IniGetString(section, "KEY", "<d>", buffer, sizeof buffer, path.c_str()), 0);
}

// Each way the replacement can fail for root too; the settings file must stay as it was.
TEST_F(MinIni, FailedWriteKeepsTheOldFile) {
  const std::string original = ReadBytes(kFixtures / "settings.ini");
  const fs::path path = dir_ / "settings.ini";
  fs::copy_file(kFixtures / "settings.ini", path);

  // The temporary file cannot be written whole.
  {
    const FileSizeLimit fullDisk(16);
    EXPECT_EQ(IniPutLong("POSITION", "X", 2, path.c_str()), 0);
  }
  EXPECT_EQ(ReadBytes(path), original);
  ExpectOnlySettingsFile();

  // No descriptor is left for the temporary file once the settings file is open.
  rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit fewFiles = files;
  fewFiles.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fewFiles), 0);
  const int opened = IniPutLong("POSITION", "X", 1, path.c_str());
  setrlimit(RLIMIT_NOFILE, &files);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(ReadBytes(path), original);
  ExpectOnlySettingsFile();

  // The settings file opens but reading it fails: a short copy must not replace it.
  const fs::path unreadable = dir_ / "unreadable.ini";
  fs::create_symlink("/proc/self/mem", unreadable);
  EXPECT_EQ(IniPutLong("POSITION", "X", 3, unreadable.c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(unreadable));
  fs::remove(unreadable);

  // The settings file exists but cannot be opened: it is not created anew over the old one.
  const fs::path loop = dir_ / "loop.ini";
  fs::create_symlink("loop.ini", loop);
  EXPECT_EQ(IniPutLong("POSITION", "X", 5, loop.c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(loop));
  fs::remove(loop);

  // The settings file's folder is a file: nothing can be created there.
  const fs::path notFolder = path / "inner.ini";
  EXPECT_EQ(IniPutLong("POSITION", "X", 4, notFolder.c_str()), 0);
  EXPECT_EQ(ReadBytes(path), original);
}

// The rename itself fails on an immutable file, even for root, where the file system
// supports the flag.
TEST_F(MinIni, FailedRenameKeepsTheOldFile) {
  const std::string path = Copy("settings.ini");
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    close(fd);
    GTEST_SKIP() << "the file system cannot make a file immutable";
  }
  const int result = IniPutLong("POSITION", "X", 99, path.c_str());
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadBytes(path), ReadBytes(kFixtures / "settings.ini"));
  ExpectOnlySettingsFile();
}

TEST_F(MinIni, SettingsWeMayNotWriteOrThatAreNoFileAreLeftAlone) {
  const std::string original = ReadBytes(kFixtures / "settings.ini");
  // Made read-only by the user: not replaced, even for root.
  const std::string readOnly = Copy("settings.ini");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  EXPECT_EQ(IniPutLong("POSITION", "X", 7, readOnly.c_str()), 0);
  EXPECT_EQ(ReadBytes(readOnly), original);
  struct stat info {};
  ASSERT_EQ(stat(readOnly.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  ExpectOnlySettingsFile();
  fs::remove(readOnly);

  // A named pipe is neither read nor written, at once instead of waiting for a writer.
  ASSERT_EQ(mkfifo((dir_ / "settings.ini").c_str(), 0600), 0);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);
    const std::string pipe = (dir_ / "settings.ini").string();
    _exit(IniPutLong("POSITION", "X", 7, pipe.c_str()) == 0 &&
                  IniGetLong("POSITION", "X", -3, pipe.c_str()) == -3
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  fs::remove(dir_ / "settings.ini");

  // A missing file whose first write fails stays missing.
  {
    const FileSizeLimit fullDisk(4);
    EXPECT_EQ(IniPutLong("POSITION", "X", 12345, (dir_ / "settings.ini").c_str()), 0);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(MinIni, SymbolicLinksAreWrittenThrough) {
  fs::create_directory(dir_ / "real");
  fs::copy_file(kFixtures / "settings.ini", dir_ / "real" / "Quorvel.ini");
  fs::create_symlink("real/Quorvel.ini", dir_ / "settings.ini");
  ASSERT_EQ(IniPutString("POSITION", "X", "100", (dir_ / "settings.ini").c_str()), 1);
  EXPECT_TRUE(fs::is_symlink(dir_ / "settings.ini"));
  EXPECT_EQ(ReadBytes(dir_ / "real" / "Quorvel.ini"), ReadBytes(kGolden / "replace_key.ini"));
  // A link that leads nowhere gets its file where it points.
  fs::create_symlink("real/new.ini", dir_ / "dangling.ini");
  ASSERT_EQ(IniPutLong("POSITION", "X", 20, (dir_ / "dangling.ini").c_str()), 1);
  EXPECT_EQ(ReadBytes(dir_ / "real" / "new.ini"), ReadBytes(kGolden / "create_from_empty.ini"));
}

// Two programs saving their settings at the same moment: every key either of them writes,
// and every key neither writes, survives. Real processes, started together, many rounds.
TEST_F(MinIni, TwoProcessesSavingAtOnceKeepEveryKey) {
  constexpr int kRounds = 8;
  constexpr int kKeys = 10;
  const std::string path = (dir_ / "settings.ini").string();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    fs::remove(path);
    fs::copy_file(kFixtures / "settings.ini", path);
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t children[2];
    for (int writer = 0; writer < 2; ++writer) {
      children[writer] = fork();
      if (children[writer] == 0) {
        close(start[1]);
        char go = 0;
        if (read(start[0], &go, 1) != 1) _exit(2);
        // Both write the same section, one of them the section that neither had before.
        for (int k = 0; k < kKeys; ++k) {
          const std::string key = std::string(writer == 0 ? "A" : "B") + std::to_string(k);
          if (IniPutLong("POSITION", key.c_str(), round * 100 + k, path.c_str()) != 1) _exit(3);
          if (IniPutLong(writer == 0 ? "FIRST" : "SECOND", key.c_str(), k, path.c_str()) != 1)
            _exit(4);
        }
        _exit(0);
      }
    }
    close(start[0]);
    ASSERT_EQ(write(start[1], "gg", 2), 2);
    close(start[1]);
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    int missing = 0;
    for (int writer = 0; writer < 2; ++writer) {
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = std::string(writer == 0 ? "A" : "B") + std::to_string(k);
        missing += IniGetLong("POSITION", key.c_str(), -1, path.c_str()) != round * 100 + k;
        missing += IniGetLong(writer == 0 ? "FIRST" : "SECOND", key.c_str(), -1, path.c_str()) != k;
      }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(IniGetLong("POSITION", "Y", -1, path.c_str()), 30);
    EXPECT_EQ(IniGetLong("DEFAULT", "HEIGHT", -1, path.c_str()), 3072);
    EXPECT_EQ(IniGetLong("RAWIMAGE", "INVERT", -1, path.c_str()), 1);
    ExpectOnlySettingsFile();
  }
}

}  // namespace
