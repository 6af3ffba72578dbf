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
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "Fl_TransBox.h"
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

enum class Outcome { Saved, Failed, Blocked };

// The 16-bit kernel of each resize method: box, bilinear, bicubic, Lanczos-3.
constexpr unsigned kRawKernels[4] = {0, 1, 2, 4};

// The overlay goes and the controls come back (UI thread, or a worker holding the lock).
void ReleaseWindow(DialogMain& shell) {
  shell.overlayGroup->hide();
  shell.overlayBox->label(kCalculatingText);
  shell.mainGroup->activate();
  shell.mainGroup->redraw();
  shell.RequestRedraw();
}

// True when something of that name exists and cannot give way to the new file: a folder,
// or a file whose folder refuses the new file that would replace it.
bool TargetLocked(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  const size_t slash = name.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  return access(folder.c_str(), W_OK | X_OK) != 0;
}

// Attribute text: the markup characters as references, tab and line breaks as character
// references so that they survive, other control characters (which XML cannot carry) as
// the replacement character.
std::string XmlAttribute(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Writes bytes to path through a new file beside it that replaces path only when complete;
// false, leaving path as it was and nothing else behind, on any failure.
bool WriteReplacing(const std::string& path, const std::string& bytes) {
  static std::atomic<unsigned> serial{0};
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = folder + ".quorvel." + std::to_string(getpid()) + "." +
                std::to_string(serial++) + ".tmp";
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// The sidecar "<name>.xml" of the RAW file written as name, with CR LF line ends.
bool WriteSidecar(const std::string& name, const RAWProcessor& source, const RAWProcessor& scaled) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<file ";
  text += "name=\"" + XmlAttribute(name) + "\">\r\n";
  char sizes[160];
  std::snprintf(sizes, sizeof sizes,
                "\t<sizes>\r\n\t\t<source width=\"%d\" height=\"%d\" />\r\n"
                "\t\t<scaled width=\"%d\" height=\"%d\" />\r\n\t</sizes>\r\n",
                static_cast<int>(source.width), static_cast<int>(source.height),
                static_cast<int>(scaled.width), static_cast<int>(scaled.height));
  text += sizes;
  text += "</file>\r\n";
  return WriteReplacing(name + ".xml", text);
}

Outcome SavePng(DialogMain& shell, const std::string& name, const wchar_t* wideName) {
  if (TargetLocked(name)) return Outcome::Blocked;
  return shell.viewer->savetopng(wideName) ? Outcome::Saved : Outcome::Failed;
}

Outcome SaveRaw(DialogMain& shell, const std::string& name, const wchar_t* wideName) {
  const int method = shell.resizeChoice->value();
  const unsigned kernel = method >= 0 && method < 4 ? kRawKernels[method] : 0;
  RAWProcessor* copy =
      shell.processor->Rescale(shell.viewer->imgw(), shell.viewer->imgh(), kernel);
  if (copy == nullptr) return Outcome::Failed;
  // The file holds the levels the other way round from the display's own setting.
  if (!shell.invert) copy->InvertLevels();
  // A RAW file without its sizes cannot be read back, so a missing sidecar is a failure.
  const bool saved =
      copy->SaveToFile(wideName) && WriteSidecar(name, *shell.processor, *copy);
  delete copy;
  return saved ? Outcome::Saved : Outcome::Failed;
}

}  // namespace

void DialogMain::StartExport() {
  const int entry = exportMenu->value();
  if (entry < 0 || entry > 1) return;
  // Nothing loaded, or an image left without a whole row (a height beyond the file's rows):
  // a picture the viewer may still hold is then no longer the image.
  const bool shown = viewer->image() != nullptr && viewer->imgw() > 0 && viewer->imgh() > 0 &&
                     rgbBuffer != nullptr;
  const bool samples = processor != nullptr && processor->loaded && processor->width > 0 &&
                       processor->height > 0;
  if (!shown || !samples) {
    ShowMessageBox(mainWindow, L"No image to save !\nThe view is empty.", kForms[entry].caption,
                   MessageIcon::Warning);
    return;
  }
  mainGroup->deactivate();
  overlayBox->label(kSavingText);
  overlayGroup->show();
  RequestRedraw();
  exportKind = entry;
  if (!StartWorker(ExportWorker, &exportThread)) {
    ReleaseWindow(*this);
    ShowMessageBox(mainWindow, L"Exporting image background work failure (pthread) !", L"Error",
                   MessageIcon::Error);
  }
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
    const Outcome outcome = self.exportKind == 1 ? SaveRaw(self, name, wideName.c_str())
                                                 : SavePng(self, name, wideName.c_str());
    if (outcome == Outcome::Saved) {
      // Someone who asked to close during the export does not wait for a notice of success.
      if (!self.closeRequested) {
        TimedMessageBox(self.mainWindow, form.success, form.caption, MessageIcon::Information,
                        5000);
      }
    } else if (outcome == Outcome::Failed) {
      ShowMessageBox(self.mainWindow, form.failure, form.caption, MessageIcon::Error);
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
  // A pending close keeps the overlay and its text up until the windows go.
  if (!closeRequested) ReleaseWindow(*this);
  Fl::unlock();
  Fl::awake();
}
