// An installed program: its folder is read-only, so the settings live in the user's
// configuration folder and the file choosers start where the last image was, else at home.
// Also the program folder of a program found through PATH.
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "RawImageFixture.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope (null unsets it) and restores the old value.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadValue_ = old != nullptr;
    if (hadValue_) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(hadValue_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const char* value) const {
    if (value != nullptr) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::string old_;
  bool hadValue_ = false;
};

class InstalledSettingsTest : public RawImageFixture {
protected:
  void SetUp() override {
    RawImageFixture::SetUp();
    home = configHome + "home/";
    fs::create_directory(home);
    homeEnv = std::make_unique<ScopedEnv>("HOME", home.c_str());
  }
  void TearDown() override {
    RawImageFixture::TearDown();
    homeEnv.reset();
  }

  // What an installation into a system folder looks like to the program, even to root.
  void MakeProgramFolderReadOnly() const {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec |
                                fs::perms::group_read | fs::perms::others_read);
  }

  std::string ConfigFile() const { return configHome + "quorvel/Quorvel.ini"; }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Opens the load button's chooser, cancels it and returns the folder it was opened in.
  std::string LoadChooserFolder() {
    chooserAnswer.clear();
    const size_t before = chooserCalls.size();
    controller->DispatchWidget(controller->loadButton);
    EXPECT_EQ(chooserCalls.size(), before + 1);
    return chooserCalls.empty() ? "" : chooserCalls.back().folder;
  }

  // Picks the PNG export, cancels its chooser, waits for the window to come back and returns
  // the folder the chooser was opened in.
  std::string ExportChooserFolder() {
    chooserAnswer.clear();
    controller->exportMenu->picked(&controller->exportMenu->menu()[0]);
    EXPECT_TRUE(PumpUntil([this] { return !controller->BusyShown(); }));
    EXPECT_FALSE(chooserCalls.empty());
    if (chooserCalls.empty()) return "";
    EXPECT_EQ(chooserCalls.back().kind, ChooserKind::SaveFile);
    return chooserCalls.back().folder;
  }

  std::string home;  // HOME of the test, ends with '/'
  std::unique_ptr<ScopedEnv> homeEnv;
};

TEST_F(InstalledSettingsTest, ProgramFolderComesFromThePathOrTheExecutable) {
  const std::string executableFolder =
      fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  const struct {
    const char* path;
    std::string folder;
  } cases[] = {
      {"/opt/quorvel/bin/quorvel", "/opt/quorvel/bin/"},
      {"./quorvel", "./"},
      {"build/quorvel", "build/"},
      {"quorvel", executableFolder},  // found through PATH
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "null");
    EXPECT_EQ(ProgramFolderOf(c.path), c.folder);
  }
}

TEST_F(InstalledSettingsTest, ReadOnlyProgramFolderKeepsSettingsInTheConfigFolder) {
  // A file beside a read-only program is not its settings.
  WriteSettings("[DEFAULT]\r\nHEIGHT=999\r\n");
  MakeProgramFolderReadOnly();
  DialogMain& first = Start();
  EXPECT_FALSE(DialogMain::SettingsBesideProgram());
  EXPECT_EQ(DialogMain::SettingsPath(), ConfigFile());
  EXPECT_STREQ(first.rawHeightField->value(), "3072");
  first.rawHeightField->value("1234");
  Settle();
  Stop();
  EXPECT_EQ(ReadFile("Quorvel.ini"), "[DEFAULT]\r\nHEIGHT=999\r\n");
  EXPECT_EQ(Read(ConfigFile()),
            "[POSITION]\r\nX=20\r\nY=30\r\nW=800\r\nH=515\r\n"
            "[DEFAULT]\r\nHEIGHT=1234\r\nROTATE=0\r\n"
            "[RAWIMAGE]\r\nINVERT=1\r\n");
  struct stat info {};
  ASSERT_EQ(stat((configHome + "quorvel").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  EXPECT_STREQ(Start().rawHeightField->value(), "1234");
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(InstalledSettingsTest, ProgramUnderAPrefixCountsAsInstalledEvenWhenWritable) {
  Start();
  const std::string prefix = configHome + "prefix/";
  fs::create_directories(prefix + "bin");
  fs::create_directories(prefix + "share/applications");
  const std::string own = programFolder;
  programFolder = prefix + "bin/";
  // Without the desktop entry beside it, a folder named bin is a portable copy.
  EXPECT_TRUE(DialogMain::SettingsBesideProgram());
  std::ofstream(prefix + "share/applications/quorvel.desktop") << "[Desktop Entry]\n";
  EXPECT_FALSE(DialogMain::SettingsBesideProgram());
  EXPECT_EQ(DialogMain::SettingsPath(), ConfigFile());
  programFolder = prefix + "other/";
  fs::create_directories(programFolder);
  EXPECT_TRUE(DialogMain::SettingsBesideProgram());
  programFolder = own;
}

TEST_F(InstalledSettingsTest, ConfigFolderFollowsTheBaseDirectoryRules) {
  MakeProgramFolderReadOnly();
  Start();
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  const struct {
    const char* value;  // null: unset
    std::string file;
  } cases[] = {
      {"/somewhere/else", "/somewhere/else/quorvel/Quorvel.ini"},
      {nullptr, home + ".config/quorvel/Quorvel.ini"},
      {"", home + ".config/quorvel/Quorvel.ini"},
      {"relative/config", home + ".config/quorvel/Quorvel.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    xdg.Set(c.value);
    EXPECT_EQ(DialogMain::SettingsPath(), c.file);
  }
  // Beside a writable program the variable does not matter.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(DialogMain::SettingsPath(), folder + "Quorvel.ini");
}

TEST_F(InstalledSettingsTest, ChoosersOpenWhereTheLastImageWasElseAtHome) {
  // Spaces and a non-ASCII last letter: the stored folder must come back whole.
  const std::string images = folder + "Röntgen café/";
  fs::create_directory(images);
  MakeProgramFolderReadOnly();
  const RawImage image = Ramp(30, 20, 0, 900);
  const std::string path = images + "chest.raw";
  std::ofstream(path, std::ios::binary) << RawBytes(image.samples);

  DialogMain& c = Start();
  EXPECT_EQ(LoadChooserFolder(), home);
  Load(path, "20");
  EXPECT_EQ(LoadChooserFolder(), images);
  EXPECT_EQ(ExportChooserFolder(), images);
  // A path named relative to the working folder, as on a command line.
  const std::string shown = c.currentPath;
  c.currentPath = "chest.raw";
  EXPECT_EQ(c.ChooserFolder(), fs::current_path().string() + "/");
  c.currentPath = shown;
  Stop();
  EXPECT_NE(Read(ConfigFile()).find("LASTFOLDER=" + images + "\r\n"), std::string::npos);

  // The next run starts there before any image is open, and at home once the folder is gone.
  Start();
  EXPECT_EQ(LoadChooserFolder(), images);
  fs::remove_all(images);
  EXPECT_EQ(LoadChooserFolder(), home);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(InstalledSettingsTest, PortableCopyKeepsItsFileAndChoosersAsBefore) {
  const std::string path = WriteFile("image.raw", RawBytes(Ramp(30, 20, 0, 900).samples));
  Start();
  Load(path, "20");
  EXPECT_EQ(LoadChooserFolder(), programFolder);
  Stop();
  EXPECT_EQ(ReadFile("Quorvel.ini").find("LASTFOLDER"), std::string::npos);
  EXPECT_FALSE(fs::exists(ConfigFile()));
}

TEST_F(InstalledSettingsTest, NoWritableFolderAnywhereClosesQuietly) {
  // A configuration folder below a plain file cannot be made, not even by root.
  const std::string blocker = configHome + "file";
  std::ofstream(blocker) << "x";
  ScopedEnv xdg("XDG_CONFIG_HOME", (blocker + "/config").c_str());
  MakeProgramFolderReadOnly();
  DialogMain& c = Start();
  Settle();
  c.CloseWindows();
  EXPECT_EQ(c.mainWindow, nullptr);
  EXPECT_FALSE(fs::exists(folder + "Quorvel.ini"));
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
