// Long tasks and what stops them: the load of a 16384 x 16384 RAW file, the decode of a JPEG
// 2000 DICOM file (one codec call that cannot be interrupted), and the PNG and RAW exports of a
// 15360 x 15360 picture, each stopped by Escape, by the overlay's Cancel button, by a close or
// by a new drop. Each case checks what the window shows, what is on disk and how soon the
// window answers (or goes) after the request.
#include <FL/Fl_Button.H>
#include <FL/Fl_Menu_Button.H>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RawImageFixture.h"
#include "../support/SyntheticDicom.h"

namespace {

// The bounds the window keeps to in the release build; the sanitizer build runs the same code
// several times slower, so there only the outcome counts, within a generous bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSlowdown = 20.0;
#else
constexpr double kSlowdown = 1.0;
#endif
constexpr double kAnswerSeconds = 0.5;  // a cancel takes effect
constexpr double kCloseSeconds = 1.0;   // a close has saved the settings and gone
// The longest any whole task may take here (an export to its end, the read of 16384 x 16384).
constexpr double kTaskSeconds = 30.0 * kSlowdown;

enum class Task { RawLoad, DicomLoad, PngExport, RawExport };
enum class Halt { Escape, Cancel, Close, Drop };

const char* TaskName(Task task) {
  switch (task) {
    case Task::RawLoad: return "16384 x 16384 RAW load";
    case Task::DicomLoad: return "JPEG 2000 decode";
    case Task::PngExport: return "15360 x 15360 PNG export";
    case Task::RawExport: return "15360 x 15360 RAW export";
  }
  return "";
}

const char* StopName(Halt stop) {
  switch (stop) {
    case Halt::Escape: return "Escape";
    case Halt::Cancel: return "Cancel";
    case Halt::Close: return "close";
    case Halt::Drop: return "new drop";
  }
  return "";
}

// A 6144 x 6144 lossless JPEG 2000 DICOM file of noisy samples, encoded once per test run with
// GDCM's tools (some seconds): about a second of decoding on all processors, in a single codec
// call, so that it still runs when the overlay has come.
class Jpeg2000File {
public:
  Jpeg2000File() {
    char pattern[] = "/tmp/quorvel_j2k_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder = pattern;
    constexpr uint16_t kSide = 6144;
    std::string pixels(size_t(kSide) * kSide * 2, '\0');
    uint32_t noise = 12345;
    for (size_t i = 0; i < size_t(kSide) * kSide; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const uint32_t x = i % kSide, y = i / kSide;
      const uint16_t s = static_cast<uint16_t>((x * 7 + y * 13) % 4096 + (noise >> 23));
      pixels[2 * i] = static_cast<char>(s);
      pixels[2 * i + 1] = static_cast<char>(s >> 8);
    }
    const std::string plain = folder + "/plain.dcm";
    {
      std::ofstream out(plain, std::ios::binary);
      out << SyntheticDicom::Of(kSide, kSide, {}, [&](SyntheticDicom& d) {
               d.pixelBytes = std::move(pixels);
             }).Bytes();
    }
    path = folder + "/slow.dcm";
    const std::string command = "gdcmconv --j2k '" + plain + "' '" + path + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) path.clear();
    std::remove(plain.c_str());
  }
  ~Jpeg2000File() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  std::string folder;
  std::string path;  // empty when it could not be made
};

const Jpeg2000File& SlowDicom() {
  static const Jpeg2000File file;
  return file;
}

class LongTasksTest : public RawImageFixture {
protected:
  using Clock = std::chrono::steady_clock;

  static double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // What a user does to stop the task, delivered as the toolkit would.
  void Request(Halt stop, const std::string& dropped) {
    DialogMain& c = *controller;
    switch (stop) {
      case Halt::Escape:
        Fl::e_keysym = FL_Escape;
        Fl::e_state = 0;
        Fl::e_text = const_cast<char*>("\033");
        Fl::e_length = 1;
        Fl::handle(FL_KEYDOWN, c.mainWindow);
        break;
      case Halt::Cancel:
        Fl::e_x = c.cancelButton->x() + c.cancelButton->w() / 2;
        Fl::e_y = c.cancelButton->y() + c.cancelButton->h() / 2;
        Fl::e_keysym = FL_Button + 1;
        Fl::handle(FL_PUSH, c.mainWindow);
        Fl::handle(FL_RELEASE, c.mainWindow);
        break;
      case Halt::Close:
        Fl::handle(FL_CLOSE, c.mainWindow);
        break;
      case Halt::Drop: {
        // A drop on the view: enter and release there, then the name pasted to the widget
        // that took the release.
        Fl::e_x = 400;
        Fl::e_y = 200;
        Fl::handle(FL_DND_ENTER, c.mainWindow);
        if (Fl::handle(FL_DND_RELEASE, c.mainWindow) == 0) break;  // nobody takes it
        Fl::e_text = const_cast<char*>(dropped.c_str());
        Fl::e_length = static_cast<int>(dropped.size());
        Fl::belowmouse()->handle(FL_PASTE);
        break;
      }
    }
  }

  // Every name in the test's folder.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void RunCase(Task task, Halt stop);
};

void LongTasksTest::RunCase(Task task, Halt stop) {
  SCOPED_TRACE(std::string(TaskName(task)) + ", " + StopName(stop));
  ShellFixture::Stop();
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::filesystem::remove_all(e.path());
  }
  boxes.clear();
  DialogMain& c = Start();
  WaitForWindow();
  const bool load = task == Task::RawLoad || task == Task::DicomLoad;
  // The image on display before the task: small for a load, 3072 x 3072 at zoom 5 for an
  // export.
  const RawImage before = load ? Ramp(30, 20, 0, 900) : Ramp(3072, 3072, 0, 4000);
  LoadImage(before);
  const std::string dropped = WriteFile("dropped.raw", RawBytes(Ramp(40, 20, 0, 900).samples));
  const std::string target = folder + (task == Task::PngExport ? "out.png" : "out.raw");
  if (!load) {
    TypeZoom(5.0);
    ASSERT_TRUE(PumpUntil([&] { return ZoomDone(); }, kTaskSeconds));
    ASSERT_EQ(c.viewer->imgw(), 15360);
    // An old file stays as it was when its export stops.
    WriteFile("out.png", "old picture");
    WriteFile("out.raw", "old samples");
    WriteFile("out.raw.xml", "old sidecar");
    chooserAnswer = target;
  }
  if (task == Task::RawLoad) {
    // A sparse file: made at once, read as zeros.
    ASSERT_EQ(truncate(WriteFile("big.raw", "").c_str(), off_t{16384} * 16384 * 2), 0);
  }
  const std::string title = c.mainWindow->label();
  const std::string log = LogText();
  const std::vector<uint8_t> shown = DisplayedGray();
  const std::vector<std::string> namesBefore = FolderNames();

  switch (task) {
    case Task::RawLoad:
      c.rawHeightField->value("16384");
      c.LoadImageFile((folder + "big.raw").c_str());
      break;
    case Task::DicomLoad:
      c.LoadImageFile(SlowDicom().path.c_str());
      break;
    case Task::PngExport:
    case Task::RawExport:
      c.exportMenu->picked(&c.exportMenu->menu()[task == Task::RawExport ? 1 : 0]);
      break;
  }
  // The task is under way once the overlay is up and the task has told of its first part: the
  // read of the RAW file, the DICOM file read and its decoding begun, the first strip or the
  // resampling done.
  ASSERT_TRUE(PumpUntil(
      [&] { return !c.TaskRunning() || (c.BusyShown() && c.TaskPermille() > 0); },
      kTaskSeconds));
  ASSERT_TRUE(c.TaskRunning()) << "the task ended before it could be stopped";
  // The dropped file is read with its own height.
  if (stop == Halt::Drop) c.rawHeightField->value("20");
  const Clock::time_point asked = Clock::now();
  Request(stop, dropped);

  if (stop == Halt::Close) {
    ASSERT_TRUE(PumpUntil([&] { return c.mainWindow == nullptr; }, kCloseSeconds * kSlowdown));
    EXPECT_LE(SecondsSince(asked), kCloseSeconds * kSlowdown);
    EXPECT_NE(ReadFile("Quorvel.ini").find("[POSITION]"), std::string::npos);
  } else if (stop == Halt::Drop && load) {
    // The dropped file replaces the one being read.
    ASSERT_TRUE(PumpUntil([&] { return ZoomDone(); }, kTaskSeconds));
    EXPECT_EQ(c.currentPath, dropped);
    EXPECT_EQ(c.processor->width, 40u);
    EXPECT_EQ(c.mainWindow->label(), dropped);
  } else if (stop == Halt::Drop) {
    // A drop during an export is not taken: the export goes on to its end.
    ASSERT_TRUE(PumpUntil([&] { return !c.TaskRunning() && !c.BusyShown(); }, kTaskSeconds));
  } else {
    ASSERT_TRUE(PumpUntil([&] { return !c.TaskRunning() && !c.BusyShown(); },
                          kAnswerSeconds * kSlowdown));
    EXPECT_LE(SecondsSince(asked), kAnswerSeconds * kSlowdown);
    EXPECT_TRUE(c.mainGroup->active());
  }
  const double answered = SecondsSince(asked);
  // A load given up may go on beside the window (the decode cannot be stopped), but it ends
  // by itself and changes nothing.
  ASSERT_TRUE(PumpUntil([] { return DialogMain::JobsLeftRunning() == 0; }, kTaskSeconds));
  Settle();
  std::printf("[ timing   ] %s, %s: answered in %d ms\n", TaskName(task), StopName(stop),
              static_cast<int>(answered * 1000));

  const bool exportDone = !load && stop == Halt::Drop;
  if (!(load && stop == Halt::Drop)) {
    // What the window showed, it shows still.
    EXPECT_EQ(c.processor->width, static_cast<uint32_t>(before.width));
    EXPECT_EQ(c.currentPath, folder + "image.raw");
    if (c.mainWindow != nullptr) {
      EXPECT_EQ(c.mainWindow->label(), title);
      EXPECT_EQ(LogText(), log);
      EXPECT_EQ(DisplayedGray(), shown);
    }
  }
  if (exportDone) {
    // The complete file, and the box that says so.
    if (task == Task::RawExport) {
      EXPECT_EQ(std::filesystem::file_size(target), uintmax_t{15360} * 15360 * 2);
    } else {
      EXPECT_GT(std::filesystem::file_size(target), 15360u);
    }
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(FolderNames(), namesBefore);
  } else {
    // Nothing to tell: the user stopped it.
    EXPECT_TRUE(Boxes().empty());
    std::vector<std::string> names = FolderNames();
    if (stop == Halt::Close) names.erase(std::find(names.begin(), names.end(), "Quorvel.ini"));
    // No temporary beside the old files, which are untouched.
    EXPECT_EQ(names, namesBefore);
    if (!load) {
      EXPECT_EQ(ReadFile("out.png"), "old picture");
      EXPECT_EQ(ReadFile("out.raw"), "old samples");
      EXPECT_EQ(ReadFile("out.raw.xml"), "old sidecar");
    }
  }
}

TEST_F(LongTasksTest, EachLongTaskStopsAtOnceAndLeavesWhatWasThere) {
  ASSERT_FALSE(SlowDicom().path.empty()) << "gdcmconv could not encode the JPEG 2000 file";
  for (const Task task : {Task::RawLoad, Task::DicomLoad, Task::PngExport, Task::RawExport}) {
    for (const Halt stop : {Halt::Escape, Halt::Cancel, Halt::Close, Halt::Drop}) {
      RunCase(task, stop);
    }
  }
}

// The overlay tells how far a long task has come, below its own text, and offers the Cancel
// button, which names its key; Escape keeps asking to close while nothing runs.
TEST_F(LongTasksTest, TheOverlayShowsTheProgressAndEscapeClosesWhenNothingRuns) {
  DialogMain& c = Start();
  WaitForWindow();
  LoadImage(Ramp(30, 20, 0, 900));
  ASSERT_EQ(truncate(WriteFile("big.raw", "").c_str(), off_t{16384} * 16384 * 2), 0);
  c.rawHeightField->value("16384");
  {
    // Held back, the load shows the overlay but has nothing to tell yet.
    WorkerHold hold(c.LoadWorker());
    ASSERT_TRUE(hold.Held());
    c.LoadImageFile((folder + "big.raw").c_str());
    ASSERT_TRUE(PumpUntil([&] { return c.BusyShown(); }));
    EXPECT_STREQ(c.BusyText(), kCalculatingText);
    EXPECT_STREQ(c.ProgressText(), "");
    EXPECT_TRUE(c.cancelButton->visible_r());
    EXPECT_NE(std::string(c.cancelButton->tooltip()).find("(Escape)"), std::string::npos);
  }
  // Released, it counts up in per cent, under the same text.
  std::vector<std::string> seen;
  ASSERT_TRUE(PumpUntil([&] {
    const std::string text = c.ProgressText();
    if (!text.empty() && (seen.empty() || seen.back() != text)) seen.push_back(text);
    return !c.loading;
  }, kTaskSeconds));
  ASSERT_FALSE(seen.empty());
  for (const std::string& text : seen) {
    EXPECT_EQ(text.substr(text.size() - 2), " %") << text;
    EXPECT_LE(std::atoi(text.c_str()), 100) << text;
  }
  ASSERT_TRUE(PumpUntil([&] { return ZoomDone(); }, kTaskSeconds));
  EXPECT_EQ(c.processor->width, 16384u);
  // Nothing runs: Escape asks to close, as it always did.
  Fl::e_keysym = FL_Escape;
  Fl::e_state = 0;
  Fl::e_text = const_cast<char*>("\033");
  Fl::e_length = 1;
  Fl::handle(FL_KEYDOWN, c.mainWindow);
  EXPECT_EQ(c.mainWindow, nullptr);
}

}  // namespace
