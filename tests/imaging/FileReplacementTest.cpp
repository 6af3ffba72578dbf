// The file-replacement routine every writer uses: what it replaces and keeps, what it refuses,
// what a failure or a kill leaves, with unnamed and with named temporary files.
#include <fcntl.h>

#include <cstring>

#include "../support/ProcessLimits.h"
#include "ImagingTestSupport.h"
#include "Platform.h"

namespace {

namespace fs = std::filesystem;

FileContentWriter Writes(const std::string& bytes) {
  return [bytes](int fd) { return WriteAllBytes(fd, bytes.data(), bytes.size()); };
}

// Both ways of making the temporary file: unnamed where the system allows, and named.
class FileReplacement : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override { AllowUnnamedTemporaryFiles(GetParam()); }
  void TearDown() override { AllowUnnamedTemporaryFiles(true); }
  ScratchFolder folder;
};

INSTANTIATE_TEST_SUITE_P(Temporaries, FileReplacement, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

TEST_P(FileReplacement, WritesNewFilesAndReplacesOldOnesKeepingTheirMode) {
  const std::string fresh = folder.File("fresh.png");
  ASSERT_TRUE(ReplaceFile(fresh, Writes("new"), nullptr));
  EXPECT_EQ("new", ReadText(fresh));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0666u & ~mask, ModeOf(fresh));

  const std::string old = folder.File("old.raw");
  WriteText(old, std::string(5000, 'o'));  // longer than the new content
  ASSERT_EQ(0, chmod(old.c_str(), 0604));
  // Root gives a replaced file back to its owner.
  const uid_t owner = geteuid() == 0 ? 4321 : geteuid();
  const gid_t group = geteuid() == 0 ? 4321 : getegid();
  ASSERT_EQ(0, chown(old.c_str(), owner, group));
  ASSERT_TRUE(ReplaceFile(old, Writes("short"), nullptr));
  EXPECT_EQ("short", ReadText(old));
  EXPECT_EQ(0604u, ModeOf(old));
  struct stat info {};
  ASSERT_EQ(0, stat(old.c_str(), &info));
  EXPECT_EQ(owner, info.st_uid);
  EXPECT_EQ(group, info.st_gid);

  // The writer gets an empty file at its start, whatever stood there before.
  ASSERT_TRUE(ReplaceFile(old, [](int fd) {
    struct stat opened {};
    return fstat(fd, &opened) == 0 && opened.st_size == 0 && lseek(fd, 0, SEEK_CUR) == 0 &&
           WriteAllBytes(fd, "x", 1);
  }, nullptr));
  EXPECT_EQ("x", ReadText(old));

  // A name at the length limit still has room for its temporary name.
  const std::string longName = folder.File(std::string(250, 'n') + ".png");
  ASSERT_TRUE(ReplaceFile(longName, Writes("long"), nullptr));
  ASSERT_TRUE(ReplaceFile(longName, Writes("longer"), nullptr));
  EXPECT_EQ("longer", ReadText(longName));
  EXPECT_EQ(3u, folder.Names().size());
}

TEST_P(FileReplacement, SymbolicLinksAreWrittenThrough) {
  fs::create_directory(folder.File("real"));
  const std::string real = folder.File("real/target.ini");
  WriteText(real, "old");
  ASSERT_EQ(0, chmod(real.c_str(), 0640));
  fs::create_symlink("real/target.ini", folder.File("relative.ini"));
  fs::create_symlink(folder.File("relative.ini"), folder.File("chain.ini"));
  ASSERT_TRUE(ReplaceFile(folder.File("chain.ini"), Writes("through"), nullptr));
  EXPECT_TRUE(fs::is_symlink(folder.File("chain.ini")));
  EXPECT_TRUE(fs::is_symlink(folder.File("relative.ini")));
  EXPECT_EQ("through", ReadText(real));
  EXPECT_EQ(0640u, ModeOf(real));
  EXPECT_EQ((std::vector<std::string>{"target.ini"}),
            (std::vector<std::string>{fs::directory_iterator(folder.File("real"))->path()
                                          .filename().string()}));

  // A dangling link gets its file where it points.
  fs::create_symlink("real/made.png", folder.File("dangling.png"));
  ASSERT_TRUE(ReplaceFile(folder.File("dangling.png"), Writes("made"), nullptr));
  EXPECT_TRUE(fs::is_symlink(folder.File("dangling.png")));
  EXPECT_EQ("made", ReadText(folder.File("real/made.png")));
}

TEST_P(FileReplacement, RefusedTargetsStayAsTheyWere) {
  const std::string readOnly = folder.File("Quorvel.ini");
  WriteText(readOnly, "kept");
  ASSERT_EQ(0, chmod(readOnly.c_str(), 0444));
  fs::create_directory(folder.File("folder.png"));
  ASSERT_EQ(0, mkfifo(folder.File("pipe.raw").c_str(), 0600));
  fs::create_symlink("loop.ini", folder.File("loop.ini"));
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {readOnly, "permission denied"},  // even for root: no write bit at all
      {folder.File("folder.png"), "is a folder"},
      {folder.File("pipe.raw"), "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {folder.File("loop.ini"), "too many levels of symbolic links"},
      {folder.File("missing/a.png"), "no such folder"},
      {folder.File("folder.png/"), "no file name"},
      {"", "no file name"},
  };
  bool wrote = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_FALSE(TargetReplaceable(c.path, &why));
    EXPECT_EQ(c.why, why);
    why.clear();
    EXPECT_FALSE(ReplaceFile(c.path, [&wrote](int) { return wrote = true; }, &why));
    EXPECT_EQ(c.why, why);
  }
  EXPECT_FALSE(wrote) << "nothing is written for a refused target";
  EXPECT_EQ("kept", ReadText(readOnly));
  EXPECT_EQ(0444u, ModeOf(readOnly));
  EXPECT_TRUE(fs::is_directory(folder.File("folder.png")));
  EXPECT_EQ((std::vector<std::string>{"Quorvel.ini", "folder.png", "loop.ini", "pipe.raw"}),
            folder.Names());
  EXPECT_TRUE(TargetReplaceable(folder.File("new.png"), nullptr));
}

TEST_P(FileReplacement, FailedWritesLeaveTheOldFileAndNothingElse) {
  const std::string target = folder.File("out.png");
  WriteText(target, "previous");
  std::string why;
  EXPECT_FALSE(ReplaceFile(target, [](int fd) { return WriteAllBytes(fd, "half", 4) && false; },
                           &why));
  EXPECT_EQ("write failed", why);

  {
    const FileSizeLimit fullDisk(4096);  // stops the write midway
    EXPECT_FALSE(ReplaceFile(target, Writes(std::string(100000, 'z')), &why));
  }
  EXPECT_EQ(std::strerror(EFBIG), why);

  EXPECT_EQ("previous", ReadText(target));
  EXPECT_EQ(std::vector<std::string>{"out.png"}, folder.Names());
}

TEST_P(FileReplacement, StaleTemporariesOfGoneProcessesAreRemovedAtTheNextWrite) {
  const std::string target = folder.File("out.img");
  WriteText(target, "old");
  // A process that has ended: its pid is free until the system wraps around.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
  const std::string g = std::to_string(gone);
  const std::vector<std::string> stale = {".out.img." + g + ".0.tmp", ".out.img." + g + ".17.tmp"};
  // Kept: a live process's (pid 1), other targets', and names outside the pattern.
  const std::vector<std::string> kept = {".out.img.1.3.tmp", ".other.img." + g + ".0.tmp",
                                         ".out.img." + g + ".x.tmp", "out.img." + g + ".0.tmp",
                                         ".out.img." + g + ".0.tmp~"};
  for (const auto& name : stale) WriteText(folder.File(name), "");
  for (const auto& name : kept) WriteText(folder.File(name), "");
  ASSERT_TRUE(ReplaceFile(target, Writes("new"), nullptr));
  std::vector<std::string> expected = kept;
  expected.push_back("out.img");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, folder.Names());
}

TEST_P(FileReplacement, PairsChangeBothFilesOrNeither) {
  const std::string raw = folder.File("out.img");
  const std::string sidecar = raw + ".xml";
  ASSERT_TRUE(ReplaceFilePair(raw, Writes("raw 1"), sidecar, Writes("xml 1"), nullptr));
  EXPECT_EQ("raw 1", ReadText(raw));
  EXPECT_EQ("xml 1", ReadText(sidecar));

  const struct {
    const char* name;
    bool rawExists;
    bool folderBefore;    // a folder stands in the sidecar's place from the start
    bool rawFails;        // the first file's content cannot be written
    bool folderAtTheEnd;  // the sidecar's place becomes a folder before its rename
  } cases[] = {
      {"folder in the way", true, true, false, false},
      {"first write fails", true, false, true, false},
      {"last rename fails", true, false, false, true},
      {"last rename fails, first file new", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sidecar);
    fs::remove(raw);
    if (c.rawExists) WriteText(raw, "raw 1");
    if (c.folderBefore) {
      fs::create_directory(sidecar);
    } else {
      WriteText(sidecar, "xml 1");
    }
    const auto writeRaw = [&c](int fd) { return !c.rawFails && WriteAllBytes(fd, "raw 2", 5); };
    const auto writeSidecar = [&](int fd) {
      if (c.folderAtTheEnd) {
        fs::remove(sidecar);
        fs::create_directory(sidecar);
      }
      return WriteAllBytes(fd, "xml 2", 5);
    };
    EXPECT_FALSE(ReplaceFilePair(raw, writeRaw, sidecar, writeSidecar, nullptr));
    EXPECT_EQ(c.rawExists, fs::exists(raw));
    if (c.rawExists) {
      EXPECT_EQ("raw 1", ReadText(raw));
    }
    if (c.folderBefore || c.folderAtTheEnd) {
      EXPECT_TRUE(fs::is_directory(sidecar));
    } else {
      EXPECT_EQ("xml 1", ReadText(sidecar));
    }
    EXPECT_EQ((c.rawExists ? std::vector<std::string>{"out.img", "out.img.xml"}
                           : std::vector<std::string>{"out.img.xml"}),
              folder.Names());
  }
}

// kill -9 at several moments of a large write: the target is the old file until the new one
// is complete, and whatever a kill leaves is gone after the next write.
TEST_P(FileReplacement, KillDuringAWriteLeavesTheOldOrTheNewFile) {
  const std::string target = folder.File("big.raw");
  const std::string oldContent = "old file";
  const std::string newContent(8 << 20, 'n');
  enum Moment { kBeforeWriting, kHalfWritten, kAllWritten, kReturned, kUnannounced };
  const struct {
    Moment moment;
    int delayMs;  // for kUnannounced: the kill comes after this time, wherever the child is
  } cases[] = {{kBeforeWriting, 0}, {kHalfWritten, 0}, {kAllWritten, 0}, {kReturned, 0},
               {kUnannounced, 0},   {kUnannounced, 2}, {kUnannounced, 5}, {kUnannounced, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.moment) + " after " + std::to_string(c.delayMs) + " ms");
    WriteText(target, oldContent);
    ASSERT_TRUE(KillChildAt(
        [&](const std::function<void()>& stop) {
          const auto at = [&](Moment here) {
            if (here == c.moment) stop();
          };
          ReplaceFile(target, [&](int fd) {
            at(kBeforeWriting);
            const size_t half = newContent.size() / 2;
            if (!WriteAllBytes(fd, newContent.data(), half)) return false;
            at(kHalfWritten);
            if (!WriteAllBytes(fd, newContent.data() + half, newContent.size() - half)) return false;
            at(kAllWritten);
            return true;
          }, nullptr);
          at(kReturned);
        },
        c.moment == kUnannounced ? c.delayMs : -1));

    const std::string left = ReadText(target);
    if (c.moment == kReturned) {
      EXPECT_TRUE(left == newContent);
    } else if (c.moment != kUnannounced) {
      EXPECT_TRUE(left == oldContent);
    } else {
      EXPECT_TRUE(left == oldContent || left == newContent) << left.size() << " bytes";
    }
    // An unnamed temporary file vanishes with its process; a named one stays until the next
    // write of the target.
    if (GetParam() && c.moment != kUnannounced) {
      EXPECT_EQ(std::vector<std::string>{"big.raw"}, folder.Names());
    }
    ASSERT_TRUE(ReplaceFile(target, Writes("next"), nullptr));
    EXPECT_EQ(std::vector<std::string>{"big.raw"}, folder.Names());
  }
}

TEST(WriteAllBytes, ReportsAFailedWrite) {
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_FALSE(WriteAllBytes(fd, "x", 1));
  EXPECT_EQ(ENOSPC, errno);
  close(fd);
  EXPECT_FALSE(WriteAllBytes(-1, "x", 1));
  EXPECT_TRUE(WriteAllBytes(-1, "", 0));
}

}  // namespace
