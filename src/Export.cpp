// Export of the picture on display: an 8-bit PNG of what the viewer shows, or the 16-bit
// samples resampled to the displayed size as a headerless RAW file with an XML sidecar that
// records both sizes. The work, the file chooser and the result boxes run on the export
// worker; only the hand-back of the window takes the toolkit lock.
#include "DialogMain.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "Fl_TransBox.h"
#include "Imaging.h"
#include "Platform.h"

namespace {

const char kSavingText[] = "...WAIT WHILE SAVING IMAGE...";
const char kCalculatingText[] = "...WAIT WHILE CALCULATING...";

// What each export menu entry asks for and tells the user.
struct ExportForm {
  const char* title;
  const char* filter;
  const char* extension;  // appended to a name without any '.'
  const wchar_t* caption;
  const wchar_t* success;
  const wchar_t* failure;
};

const ExportForm kForms[2] = {
    {"Select PNG file to save.", "PNG Image\t*.png", ".png", L"Save to PNG",
     L"Save PNG image file success.\n(This dialog automatically close in 5sec.",
     L"Save PNG image failure !\nCheck file system access."},
    {"Select RAW/IMG file to save.", "RAW Image\t*.raw\nIMG Image\t*.img", ".img",
     L"Save to RAW", L"Save RAW image file success.\n(This dialog automatically close in 5sec.",
     L"Save RAW image failure !\nCheck file system access."},
};

enum class Outcome { Saved, Failed, Blocked, Skipped };

// The overlay goes and the controls come back (UI thread, or a worker holding the lock).
void ReleaseWindow(DialogMain& shell) {
  shell.overlayGroup->hide();
  shell.overlayBox->label(kCalculatingText);
  shell.mainGroup->activate();
  shell.mainGroup->redraw();
  shell.RequestRedraw();
}

// True when something of that name exists and cannot give way to the new file: a folder, a
// file we may not write, or one whose folder refuses the new file that would replace it.
bool TargetLocked(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && !TargetReplaceable(name, nullptr);
}

Outcome SavePng(DialogMain& shell, const std::string& name, const wchar_t* wideName) {
  if (TargetLocked(name)) return Outcome::Blocked;
  return shell.viewer->savetopng(wideName) ? Outcome::Saved : Outcome::Failed;
}

Outcome SaveRaw(DialogMain& shell, const std::string& name) {
  // The file holds the levels the other way round from the display's own setting.
  switch (ExportRaw(*shell.processor, static_cast<uint32_t>(std::max(shell.viewer->imgw(), 0)),
                    static_cast<uint32_t>(std::max(shell.viewer->imgh(), 0)),
                    shell.resizeChoice->value(), !shell.invert, name, nullptr)) {
    case RawExportOutcome::Written: return Outcome::Saved;
    case RawExportOutcome::NothingToWrite: return Outcome::Skipped;
    case RawExportOutcome::Failed: break;
  }
  return Outcome::Failed;
}

}  // namespace

void DialogMain::StartExport() {
  const int entry = exportMenu->value();
  if (viewer->image() == nullptr || entry < 0 || entry > 1) return;
  if (entry == 1 && (processor == nullptr || !processor->loaded)) return;
  mainGroup->deactivate();
  overlayBox->label(kSavingText);
  overlayGroup->show();
  RequestRedraw();
  exportKind = entry;
  if (pthread_create(&exportThread, nullptr, ExportWorker, this) != 0) {
    ReleaseWindow(*this);
    ShowMessageBox(mainWindow, L"Exporting image background work failure (pthread) !", L"Error",
                   MessageIcon::Error);
    return;
  }
  // Nobody waits for the worker; detached, it gives its stack back when it ends.
  pthread_detach(exportThread);
}

void* DialogMain::ExportWorker(void* controller) {
  DialogMain& self = *static_cast<DialogMain*>(controller);
  const ExportForm& form = kForms[self.exportKind == 1 ? 1 : 0];
  std::string name = ChooseFile(ChooserKind::SaveFile, form.title, form.filter,
                                programFolder.c_str(), nullptr);
  if (!name.empty()) {
    if (name.find('.') == std::string::npos) name += form.extension;
    // A private copy: the conversion's buffer is shared with the writers.
    const std::wstring wideName = ToWide(name.c_str());
    // The writers create the file under the name as the system spells it (bytes that are not
    // UTF-8 replaced); the existence check and the sidecar go by that same name.
    name = ToNarrow(wideName.c_str());
    const Outcome outcome = self.exportKind == 1 ? SaveRaw(self, name)
                                                 : SavePng(self, name, wideName.c_str());
    if (outcome == Outcome::Saved) {
      TimedMessageBox(self.mainWindow, form.success, form.caption, MessageIcon::Information, 5000);
    } else if (outcome == Outcome::Failed) {
      ShowMessageBox(self.mainWindow, form.failure, form.caption, MessageIcon::Error);
    } else if (outcome == Outcome::Blocked) {
      ShowMessageBox(self.mainWindow, L"Cannot write PNG file!\nMaybe access denied.", L"ERROR:",
                     MessageIcon::Error);
    }
  }
  self.FinishExport();
  return nullptr;
}

void DialogMain::FinishExport() {
  Fl::lock();
  // The window may have been closed while the export ran.
  if (mainWindow != nullptr) ReleaseWindow(*this);
  Fl::unlock();
  Fl::awake();
}
