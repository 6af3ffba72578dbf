// The settings file: "Quorvel.ini" beside the program while its folder is writable (a build
// tree, a portable copy), else, for an installed program, in the user's configuration
// folder. Read once while the controller is built, written back once when the main window
// closes.
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "DialogMain.h"
#include "Platform.h"

namespace {

// A folder the program may keep its settings in. Write permission alone is not enough: the
// superuser has it everywhere, yet a folder whose mode bits let nobody write was made
// read-only on purpose.
bool FolderWritable(const std::string& folder) {
  const char* name = folder.empty() ? "." : folder.c_str();
  struct stat info {};
  return stat(name, &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 0222) != 0 &&
         access(name, W_OK) == 0;
}

// A program installed under a prefix finds its desktop entry at <prefix>/share/applications
// beside <prefix>/bin. Such a program keeps its settings with the user even where it could
// write its own folder (a prefix in the home folder, or the superuser).
bool InInstalledTree(const std::string& folder) {
  if (folder.size() < 4 || folder.compare(folder.size() - 4, 4, "bin/") != 0) return false;
  struct stat info {};
  return stat((folder + "../share/applications/quorvel.desktop").c_str(), &info) == 0 &&
         S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_directory(path, ignored);
}

// The folder's name ending with exactly one '/'.
std::string AsFolder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return AsFolder(home);
  const passwd* user = getpwuid(getuid());
  return AsFolder(user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/");
}

// $XDG_CONFIG_HOME/quorvel/, or ~/.config/quorvel/ when that variable is unset, empty or
// relative (the base directory rules ignore relative ones).
std::string ConfigFolder() {
  const char* base = std::getenv("XDG_CONFIG_HOME");
  return (base != nullptr && base[0] == '/' ? AsFolder(base) : HomeFolder() + ".config/") +
         "quorvel/";
}

// Every folder along the path, the new ones readable by the user alone.
void MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    mkdir(folder.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

bool DialogMain::SettingsBesideProgram() {
  return FolderWritable(programFolder) && !InInstalledTree(programFolder);
}

std::string DialogMain::SettingsPath() {
  return (SettingsBesideProgram() ? programFolder : ConfigFolder()) + "Quorvel.ini";
}

std::string DialogMain::ChooserFolder() const {
  if (SettingsBesideProgram()) return programFolder;
  if (!currentPath.empty()) {
    std::error_code ignored;
    const std::string folder =
        AsFolder(std::filesystem::absolute(currentPath, ignored).parent_path().string());
    if (IsFolder(folder)) return folder;
  }
  if (IsFolder(settings.lastFolder)) return AsFolder(settings.lastFolder);
  return HomeFolder();
}

void DialogMain::LoadSettings() {
  settings = ReadSettings(SettingsPath());
  rawHeight = EffectiveRawHeight(commandLineHeight, settings.rawHeight);
}

void DialogMain::SaveSettings() {
  const bool besideProgram = SettingsBesideProgram();
  if (!besideProgram) MakeFolders(ConfigFolder());
  AppSettings saved = settings;
  WrittenKeys keys;
  keys.placement = mainWindow != nullptr;
  if (mainWindow != nullptr) {
    saved.windowX = mainWindow->x();
    saved.windowY = mainWindow->y();
    saved.windowW = mainWindow->w();
    saved.windowH = mainWindow->h();
  }
  saved.rawHeight = rawHeightField ? LeadingNumber(rawHeightField->value()) : 0;
  // Only an installed program's choosers start in the last file's folder; a portable copy
  // keeps its file as it always was. The closing slash keeps the value's last letter, which
  // the reader would trim were it a non-ASCII byte.
  if (!besideProgram) {
    saved.lastFolder = ChooserFolder();
    keys.lastFolder = saved.lastFolder != HomeFolder();
  }
  // A failed write leaves the file as it was; closing goes on regardless.
  WriteSettings(SettingsPath(), saved, keys);
}
