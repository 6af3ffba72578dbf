// The platform's message boxes and file chooser as the shell uses them: from the UI thread
// and from a worker, closing by time or by the user.
#include "ShellFixture.h"

#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <atomic>
#include <thread>

namespace {

using PlatformDialogTest = ShellFixture;

// The shown modal window: the message box under test.
Fl_Window* ShownBox() {
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
    // Only shown windows are in FLTK's list, so a box that has closed is no longer found and the
    // result is null.
    if (w->modal()) return w;
  }
  return nullptr;
}

TEST_F(PlatformDialogTest, TimedBoxClosesItself) {
  // Without a hook the real box opens; otherwise the fixture's hook would just record the call.
  SetMessageBoxHook(nullptr);
  std::string caption;
  // The call below blocks until the box closes, so the box can only be inspected from a timeout
  // run by its event loop. FLTK takes a plain function pointer, hence no captures and the result
  // passed through the data pointer.
  Fl::add_timeout(0.05, [](void* seen) {
    if (Fl_Window* box = ShownBox()) *static_cast<std::string*>(seen) = box->label();
  }, &caption);
  const auto start = std::chrono::steady_clock::now();
  TimedMessageBox(nullptr, L"Saved.", L"Save to PNG", MessageIcon::Information, 300);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The lower bound leaves 20 ms for timer inaccuracy, the upper one leaves room for a slow
  // machine.
  EXPECT_GE(seconds, 0.28);
  EXPECT_LT(seconds, 2.0);
  EXPECT_EQ(caption, "Save to PNG");
  EXPECT_EQ(ShownBox(), nullptr);
}

TEST_F(PlatformDialogTest, FocusReturnsToItsWidgetWhenTheBoxCloses) {
  SetMessageBoxHook(nullptr);
  DialogMain& c = Start();
  c.viewer->take_focus();
  ASSERT_EQ(Fl::focus(), c.viewer);
  Fl_Widget* focusWhileShown = nullptr;
  Fl::add_timeout(0.05, [](void* seen) {
    *static_cast<Fl_Widget**>(seen) = Fl::focus();
  }, &focusWhileShown);
  TimedMessageBox(c.mainWindow, L"Copied.", L"Clipboard copied", MessageIcon::Information, 200);
  EXPECT_NE(focusWhileShown, c.viewer);  // the box had it meanwhile
  EXPECT_EQ(Fl::focus(), c.viewer);
}

TEST_F(PlatformDialogTest, UserClosesTimedBoxEarly) {
  SetMessageBoxHook(nullptr);
  // Enter on the box presses its OK button.
  Fl::add_timeout(0.1, [](void*) {
    Fl_Window* box = ShownBox();
    if (box == nullptr) return;
    Fl::e_keysym = FL_Enter;
    Fl::e_state = 0;
    Fl::e_text = const_cast<char*>("\r");
    Fl::e_length = 1;
    // Sent as a shortcut because FLTK's return button answers Enter in that event, whichever
    // widget has the focus.
    Fl::handle(FL_SHORTCUT, box);
  });
  const auto start = std::chrono::steady_clock::now();
  TimedMessageBox(nullptr, L"Copied.", L"Clipboard copied", MessageIcon::Information, 5000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Left alone the box would stay for 5 seconds, so a return within 2 means that the key closed
  // it.
  EXPECT_LT(seconds, 2.0);
}

TEST_F(PlatformDialogTest, TextWithAtSignsIsShownAsGiven) {
  SetMessageBoxHook(nullptr);
  // In an FLTK label '@' starts a symbol and "@@" draws a single '@'. The given text must survive
  // both, so "a@@b" has to show two signs.
  const struct {
    const wchar_t* text;
    const char* plain;
  } cases[] = {
      {L"Failed to load file:/tmp/scan@2x.raw\n", "Failed to load file:/tmp/scan@2x.raw\n"},
      {L"@home/a.raw", "@home/a.raw"},
      {L"a@@b", "a@@b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    // Width of the message as the box draws it (labels draw symbols), read while it is open.
    struct Seen {
      // No measured width is negative, so the comparison fails if the message was never found.
      int drawnWidth = -1;
    } seen;
    Fl::add_timeout(0.05, [](void* data) {
      Fl_Window* box = ShownBox();
      if (box == nullptr) return;
      for (int i = 0; i < box->children(); ++i) {
        Fl_Widget* child = box->child(i);
        // The message is the child with a wrapped label; the others are skipped.
        if ((child->align() & FL_ALIGN_WRAP) == 0 || child->label() == nullptr) continue;
        fl_font(child->labelfont(), child->labelsize());
        int w = 0, h = 0;
        // The last argument makes symbols count as they do in drawing, and a width of 0 on entry
        // asks for no wrapping.
        fl_measure(child->label(), w, h, 1);
        static_cast<Seen*>(data)->drawnWidth = w;
      }
      // This box has no time limit, so hiding it is what lets ShowMessageBox return.
      box->hide();
    }, &seen);
    ShowMessageBox(nullptr, c.text, L"Load Failure:", MessageIcon::Warning);
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    int w = 0, h = 0;
    // Measured with symbols off, every '@' counts as a character. The widths match only if the box
    // draws the text literally. The font has to be the one the box uses.
    fl_measure(c.plain, w, h, 0);
    EXPECT_EQ(seen.drawnWidth, w);
  }
}

TEST_F(PlatformDialogTest, WorkerBoxIsShownByTheUiThreadAndWaitsForIt) {
  DialogMain& dialog = Start();
  WaitForWindow();
  SetMessageBoxHook(nullptr);
  // What the UI thread sees once the box has been open for 0.3 s; then it closes the box.
  struct Seen {
    std::atomic<bool> done{false};
    // Starts as true so that the test fails unless Tick really ran and read the flag.
    bool doneWhileOpen = true;
    std::string caption;
    int centreX = 0;
    int openTicks = 0;  // 0.05 s ticks since the box appeared

    static void Tick(void* data) {
      auto* s = static_cast<Seen*>(data);
      Fl_Window* box = ShownBox();
      // Ticks before the box appears are not counted. From the first that finds it, five more must
      // pass before the box is closed, time enough for a worker that doesn't wait to set done.
      if (box == nullptr || ++s->openTicks < 6) {
        Fl::repeat_timeout(0.05, Tick, data);
        return;
      }
      // Read before hide(), because closing the box is what releases the worker.
      s->doneWhileOpen = s->done;
      s->caption = box->label();
      s->centreX = box->x() + box->w() / 2;
      box->hide();
    }
  } seen;
  Fl::add_timeout(0.05, Seen::Tick, &seen);
  std::thread worker([&] {
    ShowMessageBox(dialog.mainWindow, L"Save RAW image failure !", L"Save to RAW",
                   MessageIcon::Error);
    seen.done = true;
  });
  // This thread has to run events here: joining first would block both threads, the worker waiting
  // for a box that nobody shows.
  EXPECT_TRUE(PumpUntil([&] { return seen.done.load(); }, 3.0));
  worker.join();
  EXPECT_FALSE(seen.doneWhileOpen);
  EXPECT_EQ(seen.caption, "Save to RAW");
  // Centred over its owner.
  EXPECT_NEAR(seen.centreX, dialog.mainWindow->x() + dialog.mainWindow->w() / 2, 1);
}

TEST_F(PlatformDialogTest, HooksRunOnTheUiThreadForWorkers) {
  const std::thread::id uiThread = std::this_thread::get_id();
  // A default id matches no running thread, so a hook that is never called fails the comparison.
  std::thread::id boxThread, chooserThread;
  SetMessageBoxHook([&](const std::string&, const std::string&, MessageIcon, unsigned) {
    boxThread = std::this_thread::get_id();
  });
  SetFileChooserHook([&](ChooserKind kind, const std::string& title, const std::string& filter,
                         const std::string& start) {
    chooserThread = std::this_thread::get_id();
    EXPECT_EQ(kind, ChooserKind::SaveFile);
    EXPECT_EQ(title, "Select PNG file to save.");
    EXPECT_EQ(filter, "PNG Image\t*.png");
    EXPECT_EQ(start, "/tmp/");
    return std::string("/tmp/out.png");
  });
  std::string chosen;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    TimedMessageBox(nullptr, L"x", L"y", MessageIcon::Information, 1000);
    // Written by the worker before it sets done and read here after join(), so the string needs no
    // lock.
    chosen = ChooseFile(ChooserKind::SaveFile, "Select PNG file to save.", "PNG Image\t*.png",
                        "/tmp/", nullptr);
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 3.0));
  worker.join();
  EXPECT_EQ(boxThread, uiThread);
  EXPECT_EQ(chooserThread, uiThread);
  EXPECT_EQ(chosen, "/tmp/out.png");
}

TEST_F(PlatformDialogTest, BoxesReachTheHookWithTheirTexts) {
  ShowMessageBox(nullptr, L"No image selected.", L"Notice:", MessageIcon::Warning);
  TimedMessageBox(nullptr, L"Current view port copied \u00e9", L"Clipboard copied",
                  MessageIcon::Information, 1000);
  const std::vector<RecordedBox> seen = Boxes();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "No image selected.");
  EXPECT_EQ(seen[0].caption, "Notice:");
  EXPECT_EQ(seen[0].icon, MessageIcon::Warning);
  // A box without a time limit reaches the hook with 0 milliseconds.
  EXPECT_EQ(seen[0].milliseconds, 0u);
  // The wide text arrives as UTF-8: U+00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(seen[1].text, "Current view port copied \xc3\xa9");
  EXPECT_EQ(seen[1].milliseconds, 1000u);
}

}  // namespace
