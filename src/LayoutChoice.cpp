// The RAW layout choices of the window: the layout dialog on demand, the notice that offers a
// better fitting layout, and what a RAW load tells of its layout in the log and the memory.
#include "DialogMain.h"

#include <FL/Fl_Button.H>

#include <string>

#include "Fl_NoticeBar.h"

namespace {

// How long the layout notice stays unless a load or the user ends it first.
constexpr double kLayoutNoticeSeconds = 15.0;

}  // namespace

bool DialogMain::ShowsRawImage() const {
  return source != nullptr && &source->Format() == ImageFormats().front();
}

std::string DialogMain::LayoutNoticeText(const RawLayout& layout, uint64_t size) {
  return "Looks like " + RawLayoutText(layout, size) + " \u2014 press L to reopen with it";
}

void DialogMain::ReportRawLayout(const RememberedLayout* chosen) {
  if (!ShowsRawImage()) {
    layoutButton->deactivate();
    return;
  }
  layoutButton->activate();
  const uint64_t size = rawFindings.fileSize;
  if (chosen != nullptr && rawFindings.readAsGiven) {
    RememberedLayout remembered = *chosen;
    remembered.fileSize = size;
    RememberLayout(settings.rawLayouts, remembered);
    AppendLog(("Layout " + RawLayoutText(chosen->layout, size) + " remembered for files of " +
               std::to_string(size) + " bytes.\n")
                  .c_str());
  } else if (rawFindings.remembered) {
    const RememberedLayout* remembered = RememberedLayoutFor(settings.rawLayouts, size);
    AppendLog(("Read with the layout remembered for files of " + std::to_string(size) +
               " bytes: " + RawLayoutText(remembered->layout, size) + ".\n")
                  .c_str());
  } else if (rawFindings.offered) {
    const std::string text = LayoutNoticeText(rawFindings.better.layout, size);
    AppendLog((text + ".\n").c_str());
    layoutNotice->notice(text, kLayoutNoticeSeconds);
  }
}

void DialogMain::AcceptLayoutNotice() {
  if (!layoutNotice->visible() || !rawFindings.offered || !ShowsRawImage() || loading) return;
  layoutNotice->dismiss();
  LoadFile(currentPath.c_str(), rawFindings.better.layout);
}

void DialogMain::OpenLayoutDialog() {
  if (!ShowsRawImage() || loading || !mainGroup->active()) return;
  const uint64_t size = rawFindings.fileSize;
  RememberedLayout start;
  start.fileSize = size;
  if (const RememberedLayout* remembered = RememberedLayoutFor(settings.rawLayouts, size)) {
    start = *remembered;
  } else if (!rawFindings.guesses.empty()) {
    start.layout = rawFindings.guesses.front().layout;
  } else {
    start.layout = LayoutOf(*source);
  }
  if (layoutDialog == nullptr) {
    layoutDialog = std::make_unique<RawLayoutDialog>([this](const RememberedLayout& chosen) {
      LoadFile(currentPath.c_str(), chosen.layout, chosen.pixelPitchMm);
    });
  }
  layoutDialog->Open(currentPath, size, start, rawFindings.guesses, settings.invert);
}
