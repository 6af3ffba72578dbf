// A real DialogMain in a private program folder, for the in-process shell tests.
//
// Each test gets a fresh temporary folder; argv[0] is "<folder>/quorvel", so the controller
// reads and writes "<folder>/Quorvel.ini" only (or, once the folder is read-only, the file
// under the test's own XDG_CONFIG_HOME, `configHome`). Message boxes and file choosers never open:
// boxes are recorded in `boxes`, choosers are recorded in `chooserCalls` and answered with
// `chooserAnswer` (empty = cancelled). Tear-down closes the windows the controller still has.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DialogMain.h"
#include "Platform.h"
#include "PlatformUi.h"

struct RecordedBox {
  std::string text;
  std::string caption;
  MessageIcon icon;
  unsigned milliseconds;  // 0 for a plain box
};

struct RecordedChooser {
  ChooserKind kind;
  std::string title;
  std::string filter;
  std::string folder;
};

// Holds a load worker with a job of its own until Release (at the latest at the end of the
// scope): a load or a conversion started meanwhile waits behind it for as long as a test needs.
class WorkerHold {
public:
  explicit WorkerHold(SerialWorker& worker) {
    std::function<void()> hold = [done = release.get_future().share()] { done.wait(); };
    held = worker.Post(hold);
  }
  ~WorkerHold() { Release(); }
  WorkerHold(const WorkerHold&) = delete;
  WorkerHold& operator=(const WorkerHold&) = delete;

  bool Held() const { return held; }
  void Release() {
    if (released) return;
    released = true;
    release.set_value();
  }

private:
  std::promise<void> release;
  bool held = false;
  bool released = false;
};

class ShellFixture : public ::testing::Test {
protected:
  void SetUp() override {
    static bool toolkitReady = false;
    if (!toolkitReady) {
      SetupLook();
      StartThreadSupport();  // as the entry function has it
      toolkitReady = true;
    }
    char pattern[] = "/tmp/quorvel_shell_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = std::string(pattern) + "/";
    // Where an installed program keeps its settings: never the real user's folder.
    char configPattern[] = "/tmp/quorvel_config_XXXXXX";
    ASSERT_NE(mkdtemp(configPattern), nullptr);
    configHome = std::string(configPattern) + "/";
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    SetMessageBoxHook([this](const std::string& text, const std::string& caption,
                             MessageIcon icon, unsigned ms) {
      std::lock_guard<std::mutex> lock(recordMutex);
      boxes.push_back({text, caption, icon, ms});
    });
    SetFileChooserHook([this](ChooserKind kind, const std::string& title,
                              const std::string& filter, const std::string& start) {
      std::lock_guard<std::mutex> lock(recordMutex);
      chooserCalls.push_back({kind, title, filter, start});
      return chooserAnswer;
    });
  }

  void TearDown() override {
    Stop();
    SetMessageBoxHook(nullptr);
    SetFileChooserHook(nullptr);
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove_all(configHome, ignored);
    unsetenv("XDG_CONFIG_HOME");
  }

  // Closes the controller's windows (saving its settings, as at a close request) and
  // deletes it, so that the next Start begins afresh. A worker still running uses the
  // controller, so its end is awaited first, and what it handed to the UI thread is run; so is
  // the end of a load given up, which would otherwise go on working beside the next test.
  void Stop() {
    if (!controller) return;
    EXPECT_TRUE(PumpUntil([this] { return WorkersDone(); }, 30.0))
        << "a worker still runs at the end of the test";
    if (controller->mainWindow) controller->CloseWindows();
    EXPECT_TRUE(PumpUntil([] { return DialogMain::JobsLeftRunning() == 0; }, 60.0))
        << "a load given up still runs at the end of the test";
    Settle();
    controller.reset();
  }

  // No load, zoom or export runs: an export shows the overlay before it starts and hides it
  // before it ends, a zoom is busy until its last tile, a load until its result is taken.
  bool WorkersDone() const {
    return !controller->loading && !controller->zoomBusy && !controller->BusyShown();
  }

  // The load under way has ended: what its worker read has reached the UI thread and has been
  // shown or refused (the boxes, the title and the log written).
  bool WaitForLoad() {
    return PumpUntil([this] { return !controller->loading; }, 30.0);
  }

  // Writes "Quorvel.ini" into the program folder (before Start).
  void WriteSettings(const std::string& text) const { WriteFile("Quorvel.ini", text); }

  // Writes a file into the program folder and returns its path.
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    const std::string path = folder + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string ReadFile(const std::string& name) const {
    std::ifstream in(folder + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Builds the controller as if started with these arguments after the program's path.
  DialogMain& Start(const std::vector<std::string>& args = {}) {
    argStrings.clear();
    argStrings.push_back(folder + "quorvel");
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    argPointers.clear();
    for (std::string& arg : argStrings) argPointers.push_back(arg.data());
    argPointers.push_back(nullptr);
    controller = std::make_unique<DialogMain>(static_cast<int>(argStrings.size()),
                                              argPointers.data());
    return *controller;
  }

  // Runs the event loop until condition() holds or the timeout passes; returns condition().
  static bool PumpUntil(const std::function<bool()>& condition, double timeoutSeconds = 5.0) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(timeoutSeconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return condition();
      Fl::wait(0.01);
    }
    return true;
  }

  // Handles every event, timer and wake-up that is due, without waiting for more: what a
  // call has set in motion on the UI thread is done afterwards.
  static void Settle() {
    for (int round = 0; round < 1000; ++round) {
      Fl::check();
      if (!Fl::ready()) return;
    }
  }

  // Waits until the main window is on the screen (mapped and exposed) and drawn.
  void WaitForWindow() const {
    controller->mainWindow->wait_for_expose();
    Settle();
  }

  std::vector<RecordedBox> Boxes() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return boxes;
  }

  std::string folder;  // ends with '/'
  std::string configHome;  // XDG_CONFIG_HOME of the test, ends with '/'
  std::unique_ptr<DialogMain> controller;
  std::string chooserAnswer;
  std::vector<RecordedBox> boxes;
  std::vector<RecordedChooser> chooserCalls;
  std::mutex recordMutex;

private:
  std::vector<std::string> argStrings;
  std::vector<char*> argPointers;
};
