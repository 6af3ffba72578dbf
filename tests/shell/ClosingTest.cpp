// Closing the window while background work runs: the close stops the work, the overlay keeps
// telling what is being done until it has stopped, and then everything closes with the
// settings saved and nothing half written.
#include <FL/Fl_Choice.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_PNG_Image.H>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Fl_TransBox.h"
#include "RawImageFixture.h"
// After everything else: the X headers define None, Bool and Status as macros.
#include <FL/x.H>

namespace {

enum class Work { PngExport, RawExport };

// The window manager's close request for window, as its close button sends it, handled
// by the toolkit straight away.
void SendCloseRequest(Fl_Window* window) {
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = fl_xid(window);
  request.xclient.message_type = XInternAtom(fl_display, "WM_PROTOCOLS", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = static_cast<long>(XInternAtom(fl_display, "WM_DELETE_WINDOW", False));
  request.xclient.data.l[1] = CurrentTime;
  XSendEvent(fl_display, request.xclient.window, False, NoEventMask, &request);
  // The round trip brings the request back into the connection's queue, which Fl::check empties.
  XSync(fl_display, False);
  Fl::check();
}

// While the box that is open now runs: the close request of window, then the box's OK.
void CloseWindowThenBox(void* window) {
  Fl_Window* const box = Fl::modal();
  if (box == nullptr) {
    Fl::repeat_timeout(0.01, CloseWindowThenBox, window);
    return;
  }
  SendCloseRequest(static_cast<Fl_Window*>(window));
  box->hide();
}
enum class Close { Escape, CloseBox };

class ClosingTest : public RawImageFixture {
protected:
  // The window's close request as the user makes it.
  void RequestClose(Close how) {
    if (how == Close::CloseBox) {
      controller->mainWindow->do_callback();
      return;
    }
    Fl::e_keysym = FL_Escape;
    Fl::e_state = 0;
    Fl::e_text = const_cast<char*>("\033");
    Fl::e_length = 1;
    Fl::handle(FL_SHORTCUT, controller->mainWindow);
  }

  // Pumps until the windows are gone; false if any moment before showed the controls usable
  // or the overlay with another text than `overlayText`.
  bool WaitForCloseBehind(const char* overlayText) {
    bool covered = true;
    const bool closed = PumpUntil([&] {
      if (controller->mainWindow == nullptr) return true;
      covered = covered && controller->BusyShown() &&
                !controller->mainGroup->active() &&
                std::string(controller->BusyText()) == overlayText;
      return false;
    });
    return closed && covered;
  }

  // After the close: nothing left running, no window, the settings written.
  void ExpectClosedAndSaved() {
    EXPECT_EQ(controller->WorkersRunning(), 0);
    EXPECT_FALSE(controller->zoomBusy);
    EXPECT_EQ(Fl::first_window(), nullptr);
    EXPECT_NE(ReadFile("Quorvel.ini").find("[POSITION]"), std::string::npos);
  }
};

// A close during an export stops it: the windows go with the settings saved, no box is shown
// on the way out and nothing is written, not even a temporary; Escape stops the export too,
// but the window stays.
TEST_F(ClosingTest, CloseDuringAnExportStopsItAndWritesNothing) {
  struct Case {
    Work work;
    Close how;
    std::string answer;  // chooser answer, as a name in the folder; empty: cancelled
  } cases[] = {
      {Work::PngExport, Close::Escape, "shot.png"},
      {Work::RawExport, Close::CloseBox, "scan.raw"},
      {Work::PngExport, Close::CloseBox, ""},
      {Work::RawExport, Close::Escape, "scan.raw"},
      {Work::PngExport, Close::CloseBox, "shot.png"},
      {Work::PngExport, Close::CloseBox, "missing/shot.png"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.answer + (t.work == Work::RawExport ? " RAW" : " PNG") +
                 (t.how == Close::Escape ? " Escape" : " close box"));
    Stop();
    boxes.clear();
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      std::filesystem::remove(e.path());
    }
    Start();
    LoadImage(Ramp(120, 80, 0, 4000));
    // The request comes while the worker waits for its chooser, so the writing certainly
    // follows it.
    const std::string answer = t.answer.empty() ? "" : folder + t.answer;
    SetFileChooserHook([&](ChooserKind, const std::string&, const std::string&,
                           const std::string&) {
      RequestClose(t.how);
      EXPECT_NE(controller->mainWindow, nullptr) << "closed under the running export";
      return answer;
    });
    const int entry = t.work == Work::RawExport ? 1 : 0;
    controller->exportMenu->picked(&controller->exportMenu->menu()[entry]);
    if (t.how == Close::CloseBox) {
      EXPECT_TRUE(WaitForCloseBehind("...WAIT WHILE SAVING IMAGE..."));
      ExpectClosedAndSaved();
    } else {
      ASSERT_TRUE(PumpUntil([&] { return !controller->BusyShown(); }));
      EXPECT_TRUE(controller->mainGroup->active());
      EXPECT_NE(controller->mainWindow, nullptr);
    }
    EXPECT_TRUE(Boxes().empty());
    // Only the image and the settings are in the folder.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    if (t.how == Close::CloseBox) {
      EXPECT_EQ(names, (std::vector<std::string>{"Quorvel.ini", "image.raw"}));
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"image.raw"});
    }
  }
}

TEST_F(ClosingTest, CloseDuringAZoomStopsTheTileWorkersAndSaves) {
  for (const Close how : {Close::Escape, Close::CloseBox}) {
    Stop();
    Start();
    LoadImage(Ramp(1024, 768, 0, 4000));
    controller->resizeChoice->value(3);
    TypeZoom(5.0);
    ASSERT_TRUE(controller->zoomBusy) << "tiles still to come";
    // A zoom holds no worker of the controller: the viewer's tile workers are stopped and
    // joined as it goes, so the close need not wait.
    RequestClose(how);
    EXPECT_EQ(controller->mainWindow, nullptr);
    Settle();
    ExpectClosedAndSaved();
    // The stored size is the window's own.
    EXPECT_NE(ReadFile("Quorvel.ini").find("W=800\r\nH=515"), std::string::npos);
  }
}

TEST_F(ClosingTest, CloseAskedForDuringABoxIsCarriedOutWhenTheBoxCloses) {
  enum class From { UiThread, Worker };
  for (const From from : {From::UiThread, From::Worker}) {
    Stop();
    Start();
    WaitForWindow();
    SetMessageBoxHook(nullptr);  // a real box, which the toolkit lets have every event
    Fl::add_timeout(0.0, CloseWindowThenBox, controller->mainWindow);
    Fl_Window* const owner = controller->mainWindow;
    const auto box = [owner] {
      ShowMessageBox(owner, L"Some notice", L"Notice:", MessageIcon::Information);
    };
    if (from == From::UiThread) {
      box();
    } else {
      std::thread worker(box);
      // The box is shown by the UI thread, where the close is kept until it has closed.
      EXPECT_TRUE(PumpUntil([&] { return Fl::modal() == nullptr && !Fl::has_timeout(
                                             CloseWindowThenBox, controller->mainWindow); }));
      worker.join();
    }
    EXPECT_TRUE(PumpUntil([&] { return controller->mainWindow == nullptr; }))
        << "the close was lost";
    ExpectClosedAndSaved();
  }
}

}  // namespace
