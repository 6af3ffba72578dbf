// Paths that cannot be read, through every route a load takes (the command line, a drop, the
// chooser): each gets the "Load Failure:" box naming its cause, the call returns (no thread
// waits on a pipe or a device), the window answers and the previous image stays. And an image
// too large for the memory left, which keeps the previous one.
#include <FL/Fl_Group.H>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../support/ProcessLimits.h"
#include "Fl_ImageViewer.h"
#include "RawImageFixture.h"

namespace {

namespace fs = std::filesystem;

// Ends the test program when a load has not returned after 10 seconds: a thread blocked in an
// open or a read would otherwise hang the whole suite instead of failing it.
class Watchdog {
public:
  explicit Watchdog(std::string what)
      : guard([this, what = std::move(what)] {
          std::unique_lock<std::mutex> lock(mutex);
          if (!finished.wait_for(lock, std::chrono::seconds(10), [this] { return done; })) {
            std::fprintf(stderr, "a load did not return: %s\n", what.c_str());
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    finished.notify_all();
    guard.join();
  }

private:
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread guard;
};

struct HostilePath {
  std::string name;  // in the program folder, or an absolute path
  const char* cause;
  bool rootCanRead;  // the row means nothing when the tests run as root
};

class HostilePathsTest : public RawImageFixture {
protected:
  void SetUp() override {
    RawImageFixture::SetUp();
    mkfifo((folder + "fifo.raw").c_str(), 0600);
    mkfifo((folder + "fifo.dcm").c_str(), 0600);
    fs::create_directory(folder + "folder.raw");
    fs::create_directory(folder + "folder.dcm");
    fs::create_symlink("missing.raw", folder + "dangling.raw");
    fs::create_symlink("missing.dcm", folder + "dangling.dcm");
    fs::create_symlink("loop.raw", folder + "loop.raw");
    fs::create_symlink("loop.dcm", folder + "loop.dcm");
    WriteFile("locked.raw", std::string(64, '\1'));
    chmod((folder + "locked.raw").c_str(), 0);
    WriteFile("empty.raw", "");
    WriteFile("empty.dcm", "");
    WriteFile("one.raw", "x");
    std::ofstream(folder + "huge.raw", std::ios::binary).put(0);
    fs::resize_file(folder + "huge.raw", uint64_t(1) << 32);  // sparse: costs no disk
  }

  static std::vector<HostilePath> RawRoutePaths() {
    return {
        {"fifo.raw", "is not a regular file", true},
        {"folder.raw", "is a folder", true},
        {"dangling.raw", "no such file", true},
        {"loop.raw", "too many levels of symbolic links", true},
        {"locked.raw", "permission denied", false},
        {"empty.raw", "is empty", true},
        {"one.raw", "holds no whole row", true},
        {"/dev/zero", "is not a regular file", true},
        {"huge.raw", "is too large", true},
    };
  }

  // The same causes on the DICOM route, which takes the DICOM names however they come.
  static std::vector<HostilePath> DicomRoutePaths() {
    return {
        {"fifo.dcm", "is not a regular file", true},
        {"folder.dcm", "is a folder", true},
        {"dangling.dcm", "no such file", true},
        {"loop.dcm", "too many levels of symbolic links", true},
        {"empty.dcm", "is empty", true},
    };
  }

  std::string PathOf(const HostilePath& p) const {
    return p.name[0] == '/' ? p.name : folder + p.name;
  }

  // The load just made showed exactly one box, naming the path and the cause, and the
  // window answers again.
  void ExpectFailureBox(const std::string& path, const char* cause) {
    const std::vector<RecordedBox> seen = Boxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Failed to load file:" + path + "\n" + cause + "\n");
    EXPECT_EQ(seen[0].caption, "Load Failure:");
    EXPECT_EQ(seen[0].icon, MessageIcon::Warning);
    EXPECT_FALSE(controller->loading);
    EXPECT_TRUE(WaitForZoom());
    EXPECT_TRUE(controller->mainWindow->active());
  }

  void ClearBoxes() {
    std::lock_guard<std::mutex> lock(recordMutex);
    boxes.clear();
  }
};

TEST_F(HostilePathsTest, CommandLine) {
  // The command line takes the DICOM route for DICOM names as a drop does.
  std::vector<HostilePath> paths = RawRoutePaths();
  for (const HostilePath& p : DicomRoutePaths()) paths.push_back(p);
  for (const HostilePath& p : paths) {
    if (!p.rootCanRead && geteuid() == 0) continue;
    const std::string path = PathOf(p);
    SCOPED_TRACE(path);
    Stop();
    ClearBoxes();
    DialogMain& c = Start({path});
    {
      const Watchdog watchdog(path);
      DialogMain::StartupLoadTimer(&c);  // what the start-up timer runs
      ASSERT_TRUE(WaitForLoad());
    }
    ExpectFailureBox(path, p.cause);
    EXPECT_EQ(c.currentPath, "");
    EXPECT_EQ(std::string(c.mainWindow->label()), ProgramTitle());
  }
}

TEST_F(HostilePathsTest, DropAndChooser) {
  DialogMain& c = Start();
  const RawImage image = Ramp(40, 30, 0, 4095);
  LoadImage(image, "good.raw");
  const std::vector<uint8_t> shown = DisplayedGray();
  std::vector<HostilePath> paths = RawRoutePaths();
  for (const HostilePath& p : DicomRoutePaths()) paths.push_back(p);
  for (const char* route : {"drop", "drop as URI", "chooser"}) {
    for (const HostilePath& p : paths) {
      if (!p.rootCanRead && geteuid() == 0) continue;
      const std::string path = PathOf(p);
      SCOPED_TRACE(std::string(route) + " " + path);
      ClearBoxes();
      c.rawHeightField->value("30");
      {
        const Watchdog watchdog(path);
        if (route == std::string("drop")) {
          c.OnDropFile(path.c_str());
        } else if (route == std::string("drop as URI")) {
          c.OnDropFile(("file://" + path + "\r\n").c_str());
        } else {
          chooserAnswer = path;
          c.DispatchWidget(c.loadButton);
        }
        ASSERT_TRUE(WaitForLoad());
      }
      ExpectFailureBox(path, p.cause);
      EXPECT_EQ(c.processor->width, 40u);
      EXPECT_EQ(c.currentPath, folder + "good.raw");
      EXPECT_EQ(DisplayedGray(), shown);
    }
  }
}

// Bytes of address space the process holds now.
size_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return size_t(std::strtoull(line.c_str() + 7, nullptr, 10)) << 10;
  return 0;
}

// The file fits into memory but its picture does not: the load fails naming the size, and the
// previous image, its window and its title stay.
TEST_F(HostilePathsTest, AnImageWhosePictureDoesNotFitKeepsThePreviousOne) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs the whole address space";
  DialogMain& c = Start();
  const RawImage image = Ramp(40, 30, 0, 4095);
  LoadImage(image, "good.raw");
  const std::vector<uint8_t> shown = DisplayedGray();
  const LevelWindow window = c.levelWindow;
  // 5120 x 16384 samples: 160 MB, its gray picture 80 MB more. Both are beyond what a thread's
  // malloc arena keeps in reserve (64 MB), so each takes address space of its own.
  const std::string big = WriteFile("big.raw", "");
  std::filesystem::resize_file(big, size_t(160) << 20);
  c.rawHeightField->value("16384");
  ClearBoxes();
  rlimit previous{};
  ASSERT_EQ(0, getrlimit(RLIMIT_AS, &previous));
  rlimit limited = previous;
  limited.rlim_cur = AddressSpaceInUse() + (size_t(200) << 20);
  ASSERT_EQ(0, setrlimit(RLIMIT_AS, &limited));
  c.LoadImageFile(big.c_str());
  const bool loaded = WaitForLoad();
  setrlimit(RLIMIT_AS, &previous);
  ASSERT_TRUE(loaded);
  ExpectFailureBox(big, "not enough memory for an image of 5120 x 16384");
  EXPECT_EQ(c.processor->width, 40u);
  EXPECT_EQ(c.levelWindow.high, window.high);
  EXPECT_STREQ(c.rawHeightField->value(), "16384");
  EXPECT_EQ(DisplayedGray(), shown);
  EXPECT_EQ(c.currentPath, folder + "good.raw");
  EXPECT_EQ(std::string(c.mainWindow->label()), folder + "good.raw");
}

}  // namespace
