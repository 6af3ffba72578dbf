// Linked into every GUI test program: the display is opened before the first test, waiting
// for it if need be. An X server whose last client has just left starts over and turns
// connections away meanwhile, and the toolkit gives up at once when its first one fails; each
// test case runs in a program of its own, so one may start at just that moment.
// GoogleTest comes first: the X headers define None and Bool as macros.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <FL/Fl.H>
#include <FL/x.H>

namespace {

class OpenDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') Fail("no display is set (run under xvfb-run):");
    // Starting over takes the server a fraction of a second.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    Display* display = XOpenDisplay(nullptr);
    while (display == nullptr && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) Fail("cannot open the display");
    fl_open_display(display);  // the toolkit uses this connection from now on
  }

 private:
  // A failed environment would only skip the tests, which ctest counts as passed; the
  // program fails as a whole instead, as the toolkit itself would.
  [[noreturn]] static void Fail(const char* why) {
    std::fprintf(stderr, "%s %s\n", why, XDisplayName(nullptr));
    std::exit(1);
  }
};

::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new OpenDisplay);

}  // namespace
