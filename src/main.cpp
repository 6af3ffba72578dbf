// The program's entry: the toolkit gate, its thread support, the processor gate, the look,
// the controller, the locale, then the event loop until the last window has closed.
#include <FL/Fl.H>

#include <cstdio>
#include <cstdlib>

#include "DialogMain.h"
#include "Platform.h"
#include "PlatformUi.h"

int main(int argc, char** argv) {
  if (Fl::version() < 1.0304) return 0;
  // Before any window opens and any worker starts: the event loop gives the lock up only
  // while it waits, so worker threads run their locked sections between events.
  StartThreadSupport();
  if (!CheckCpuFeatures()) {
    ErrorBeep();
    ShowMessageBox(nullptr,
                   L"Your CPU architecture is not supported for current build of program.\n"
                   L"Please choose right CPU model binary with this appendix reference:\n"
                   L"   - no appendix: Normal i686 instructions.\n"
                   L"   - '_sse3' appendix: Intel Core2Duo or DualCores\n"
                   L"   - '_avx' appendix: After 3th Generation Intel Core i5/7\n",
                   L"Unsupported CPU notice:", MessageIcon::Error);
    return 0;
  }
  SetupLook();
  // The controller lives until the process ends. Its last window closes only once every
  // worker has been joined, so when the event loop returns nothing uses it any more. The
  // static pointer keeps it reachable to the end, so leak checkers know it is kept on purpose.
  [[gnu::used]] static DialogMain* const controller = new DialogMain(argc, argv);
  SetLocaleByLanguage();
  const int status = Fl::run();
  // A load given up at the close whose decoder cannot be stopped may still run: the process
  // ends without waiting for it, and without the library finalisers it may still be using.
  if (DialogMain::JobsLeftRunning() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
