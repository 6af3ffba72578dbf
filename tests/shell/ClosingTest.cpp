// Closing the window while background work runs: the close waits for the work, the overlay
// keeps telling what is being done, and then everything closes with the settings saved and
// the exported file complete.
#include <FL/Fl_Choice.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_PNG_Image.H>

#include <filesystem>
#include <string>
#include <thread>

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

TEST_F(ClosingTest, CloseDuringAnExportWaitsForTheCompleteFile) {
  struct Case {
    Work work;
    Close how;
    std::string answer;     // chooser answer, as a name in the folder; empty: cancelled
    const char* failure;    // the box still shown before the close; null: none
  } cases[] = {
      {Work::PngExport, Close::Escape, "shot.png", nullptr},
      {Work::RawExport, Close::CloseBox, "scan.raw", nullptr},
      {Work::PngExport, Close::CloseBox, "", nullptr},
      {Work::RawExport, Close::Escape, "", nullptr},
      {Work::PngExport, Close::Escape, "missing/shot.png",
       "Save PNG image failure !\nCheck file system access."},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.answer + (t.work == Work::RawExport ? " RAW" : " PNG"));
    Stop();
    boxes.clear();
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      std::filesystem::remove(e.path());
    }
    Start();
    LoadImage(Ramp(120, 80, 0, 4000));
    // The close request comes while the worker waits for its chooser, so the writing
    // certainly follows it.
    const std::string answer = t.answer.empty() ? "" : folder + t.answer;
    SetFileChooserHook([&](ChooserKind, const std::string&, const std::string&,
                           const std::string&) {
      RequestClose(t.how);
      EXPECT_NE(controller->mainWindow, nullptr) << "closed under the running export";
      return answer;
    });
    const int entry = t.work == Work::RawExport ? 1 : 0;
    controller->exportMenu->picked(&controller->exportMenu->menu()[entry]);
    EXPECT_TRUE(WaitForCloseBehind("...WAIT WHILE SAVING IMAGE..."));
    ExpectClosedAndSaved();

    const std::vector<RecordedBox> seen = Boxes();
    if (t.failure != nullptr) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].text, t.failure);
    } else {
      // Nobody is kept waiting for a notice of success on the way out.
      EXPECT_TRUE(seen.empty());
    }
    if (t.answer.empty() || t.failure != nullptr) {
      // Only the image and the settings are in the folder.
      int files = 0;
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        ++files;
        EXPECT_TRUE(e.path().filename() == "image.raw" || e.path().filename() == "Quorvel.ini")
            << e.path();
      }
      EXPECT_EQ(files, 2);
    } else if (t.work == Work::PngExport) {
      Fl_PNG_Image png((folder + t.answer).c_str());
      EXPECT_EQ(png.fail(), 0);
      EXPECT_EQ(png.w(), 120);
      EXPECT_EQ(png.h(), 80);
    } else {
      EXPECT_EQ(ReadFile(t.answer).size(), 120u * 80u * 2u);
      EXPECT_NE(ReadFile(t.answer + ".xml").find("<scaled width=\"120\" height=\"80\" />"),
                std::string::npos);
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
