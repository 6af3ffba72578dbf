// Export of the picture on display: an 8-bit PNG of what the viewer shows, or the 16-bit
// samples resampled to the displayed size as a headerless RAW file with an XML sidecar that
// records both sizes, or as one 16-bit TIFF file. The work, the file chooser and the result
// boxes run on the export worker; only the hand-back of the window takes the toolkit lock.
#include "DialogMain.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Button.H>
#include <sys/stat.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "Imaging.h"
#include "Platform.h"
#include "PlatformUi.h"

namespace {

// What each export menu entry asks for and tells the user.
struct ExportForm {
  const char* title;
  const char* filter;
  const char* extension;  // appended to a name without any '.'
  const wchar_t* caption;
  const wchar_t* success;
  const wchar_t* failure;
};

// Indexed by the export menu's entries: PNG, RAW, TIFF.
const ExportForm kForms[3] = {
    {"Select PNG file to save.", "PNG Image\t*.png", ".png", L"Save to PNG",
     L"Save PNG image file success.\n(This dialog automatically close in 5sec.",
     L"Save PNG image failure !\nCheck file system access."},
    {"Select RAW/IMG file to save.", "RAW Image\t*.raw\nIMG Image\t*.img", ".img",
     L"Save to RAW", L"Save RAW image file success.\n(This dialog automatically close in 5sec.",
     L"Save RAW image failure !\nCheck file system access."},
    {"Select TIFF file to save.", "TIFF\t*.tif", ".tif", L"Save to TIFF",
     L"Save TIFF image file success.\n(This dialog automatically close in 5sec.",
     L"Save TIFF image failure !\nCheck file system access."},
};

// Cancelled: the user stopped the export, who needs no box to be told so.
enum class Outcome { Saved, Failed, Blocked, TooLarge, Cancelled };

// True when something of that name exists and cannot give way to the new file: a folder, a
// file we may not write, or one whose folder refuses the new file that would replace it.
bool TargetLocked(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && !TargetReplaceable(name, nullptr);
}

Outcome SavePng(DialogMain& shell, const std::string& name, const wchar_t* wideName,
                TaskProgress* progress) {
  if (TargetLocked(name)) return Outcome::Blocked;
  if (shell.viewer->savetopng(wideName, progress)) return Outcome::Saved;
  return IsCancelled(progress) ? Outcome::Cancelled : Outcome::Failed;
}

Outcome OutcomeOf(RawExportOutcome outcome) {
  switch (outcome) {
    case RawExportOutcome::Written: return Outcome::Saved;
    case RawExportOutcome::TooLarge: return Outcome::TooLarge;
    case RawExportOutcome::Cancelled: return Outcome::Cancelled;
    case RawExportOutcome::NothingToWrite:
    case RawExportOutcome::Failed: break;
  }
  return Outcome::Failed;
}

Outcome SaveRaw(DialogMain& shell, const std::string& name, TaskProgress* progress) {
  // The file holds the levels the other way round from the display's own setting.
  return OutcomeOf(ExportRaw(*shell.processor,
                             static_cast<uint32_t>(std::max(shell.viewer->imgw(), 0)),
                             static_cast<uint32_t>(std::max(shell.viewer->imgh(), 0)),
                             shell.resizeChoice->value(), !shell.invert, name, nullptr, progress));
}

// The samples of the RAW export, in one file with the image's pixel spacing.
Outcome SaveTiff(DialogMain& shell, const std::string& name, TaskProgress* progress) {
  const PixelSize spacing = shell.source ? shell.source->Facts().pixelSize : PixelSize{};
  return OutcomeOf(ExportTiff(*shell.processor,
                              static_cast<uint32_t>(std::max(shell.viewer->imgw(), 0)),
                              static_cast<uint32_t>(std::max(shell.viewer->imgh(), 0)),
                              shell.resizeChoice->value(), !shell.invert, spacing, name,
                              nullptr, progress));
}

}  // namespace

void DialogMain::StartExport() {
  const int entry = exportMenu->value();
  if (entry < 0 || entry > 2) return;
  // Nothing loaded, or an image left without a whole row (a height beyond the file's rows):
  // a picture the viewer may still hold is then no longer the image.
  const bool shown = viewer->image() != nullptr && viewer->imgw() > 0 && viewer->imgh() > 0 &&
                     pictureCurrent;
  const bool samples = processor != nullptr && processor->loaded && processor->width > 0 &&
                       processor->height > 0;
  if (!shown || !samples) {
    ShowMessageBox(mainWindow, L"No image to save !\nThe view is empty.", kForms[entry].caption,
                   MessageIcon::Warning);
    return;
  }
  exportProgress = std::make_shared<TaskProgress>();
  ShowBusy(kSavingText);
  exportKind = entry;
  if (!StartWorker(ExportWorker, &exportThread)) {
    exportProgress.reset();
    HideBusy();
    ShowMessageBox(mainWindow, L"Exporting image background work failure (pthread) !", L"Error",
                   MessageIcon::Error);
  }
}

void* DialogMain::ExportWorker(void* controller) {
  DialogMain& self = *static_cast<DialogMain*>(controller);
  const ExportForm& form = kForms[std::clamp(self.exportKind, 0, 2)];
  std::string name = ChooseFile(ChooserKind::SaveFile, form.title, form.filter,
                                self.ChooserFolder().c_str(), nullptr);
  if (!name.empty()) {
    if (name.find('.') == std::string::npos) name += form.extension;
    // A private copy: the conversion's buffer is shared with the writers.
    const std::wstring wideName = ToWide(name.c_str());
    // The writers create the file under the name as the system spells it (bytes that are not
    // UTF-8 replaced); the existence check and the sidecar go by that same name.
    name = ToNarrow(wideName.c_str());
    TaskProgress* progress = self.exportProgress.get();
    const Outcome outcome = self.exportKind == 2   ? SaveTiff(self, name, progress)
                            : self.exportKind == 1 ? SaveRaw(self, name, progress)
                                                   : SavePng(self, name, wideName.c_str(), progress);
    if (outcome == Outcome::Saved) {
      // Someone who asked to close during the export does not wait for a notice of success.
      if (!self.closeRequested) {
        TimedMessageBox(self.mainWindow, form.success, form.caption, MessageIcon::Information,
                        5000);
      }
    } else if (outcome == Outcome::Failed) {
      ShowMessageBox(self.mainWindow, form.failure, form.caption, MessageIcon::Error);
    } else if (outcome == Outcome::TooLarge) {
      // The failure's first line, then the size.
      const std::wstring head(form.failure, std::wcschr(form.failure, L'\n'));
      const std::wstring text = head + L"\nThe image of " +
                                std::to_wstring(self.viewer->imgw()) + L" x " +
                                std::to_wstring(self.viewer->imgh()) +
                                L" samples at this zoom does not fit in memory.";
      ShowMessageBox(self.mainWindow, text.c_str(), form.caption, MessageIcon::Error);
    } else if (outcome == Outcome::Blocked) {
      ShowMessageBox(self.mainWindow, L"Cannot write PNG file!\nMaybe access denied.", L"ERROR:",
                     MessageIcon::Error);
    }
  }
  self.FinishExport();
  self.WorkerEnding();
  return nullptr;
}

void DialogMain::FinishExport() {
  Fl::lock();
  exportProgress.reset();
  // A pending close keeps the overlay and its text up until the windows go.
  if (!closeRequested) HideBusy();
  Fl::unlock();
  Fl::awake();
}
