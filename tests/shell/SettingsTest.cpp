// The settings file: defaults, precedence, colours, the keys written at close and the keys
// never written.
#include "ShellFixture.h"

#include <FL/Fl_Input.H>
#include <unistd.h>

#include "Fl_HistogramDrawer.h"

namespace {

using SettingsTest = ShellFixture;

// The temporary folder starts without a settings file, so the values checked before the close are
// the built-in ones. The whole file is compared, which also pins that SWAP and SINGLEBYTE are not
// written although both are settings.
TEST_F(SettingsTest, FirstRunWritesTheDefaults) {
  DialogMain& dialog = Start();
  EXPECT_STREQ(dialog.rawHeightField->value(), "3072");
  EXPECT_TRUE(dialog.settings.invert);
  EXPECT_FALSE(dialog.settings.swap);
  EXPECT_FALSE(dialog.settings.singleByte);
  WaitForWindow();
  dialog.CloseWindows();
  EXPECT_EQ(ReadFile("Quorvel.ini"),
            "[POSITION]\r\nX=20\r\nY=30\r\nW=800\r\nH=515\r\n"
            "[DEFAULT]\r\nHEIGHT=3072\r\nROTATE=0\r\n"
            "[RAWIMAGE]\r\nINVERT=1\r\n");
}

TEST_F(SettingsTest, SavingKeepsForeignLinesAndWritesOnlyItsKeys) {
  WriteSettings(
      "; kept comment\r\n"
      "[POSITION]\r\nX=40\r\nY=50\r\nW=1000\r\nH=200\r\n"
      "[DEFAULT]\r\nHEIGHT=1024\r\nROTATE=3\r\n"
      "[RAWIMAGE]\r\nINVERT=no\r\nSWAP=yes\r\nSINGLEBYTE=1\r\n"
      "[COLORS]\r\nHG_2=0x00ff0000\r\n"
      "[MINE]\r\nkey=value\r\n");
  // The argument competes with HEIGHT=1024 from the file and wins, and 2048 is also what the close
  // then saves.
  DialogMain& dialog = Start({"-h2048"});
  EXPECT_EQ(dialog.rawHeight, 2048);
  EXPECT_EQ(dialog.settings.rotateCode, 3);
  EXPECT_FALSE(dialog.settings.invert);
  EXPECT_TRUE(dialog.settings.swap);
  EXPECT_TRUE(dialog.settings.singleByte);
  WaitForWindow();
  dialog.CloseWindows();
  // A key the program writes is normalised, while the others keep their text: INVERT=no returns as
  // 0, but SWAP=yes stays "yes". The stored H=200 returns as 300, the height the window really
  // got.
  EXPECT_EQ(ReadFile("Quorvel.ini"),
            "; kept comment\r\n"
            "[POSITION]\r\nX=40\r\nY=50\r\nW=1000\r\nH=300\r\n"
            "[DEFAULT]\r\nHEIGHT=2048\r\nROTATE=3\r\n"
            "[RAWIMAGE]\r\nINVERT=0\r\nSWAP=yes\r\nSINGLEBYTE=1\r\n"
            "[COLORS]\r\nHG_2=0x00ff0000\r\n"
            "[MINE]\r\nkey=value\r\n");
}

// Leading digits count, so "77x" saves 77. Text without a leading number, and 0, fall back to
// 3072.
TEST_F(SettingsTest, HeightFieldDecidesTheSavedHeight) {
  const struct {
    const char* field;
    const char* saved;
  } cases[] = {{"", "3072"}, {"0", "3072"}, {"abc", "3072"}, {"512", "512"}, {"77x", "77"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    WriteSettings("");
    // Setting the value runs no callback, so the height has to be picked up from the field during
    // the close that Stop performs.
    Start().rawHeightField->value(c.field);
    Stop();
    // The line end belongs to the search: without it, "HEIGHT=77" would also match a saved "77x".
    EXPECT_NE(ReadFile("Quorvel.ini").find(std::string("HEIGHT=") + c.saved + "\r\n"),
              std::string::npos);
  }
}

TEST_F(SettingsTest, ColoursUseAutomaticBaseAndLow32Bits) {
  // The prefix picks the base, so "010" is octal 8. Only the low 32 bits stay: 0x1ff00ff0000
  // becomes 0x00ff0000. Unreadable text counts as a present 0, whereas an empty value counts as
  // absent.
  const struct {
    const char* text;
    bool present;
    uint32_t value;
  } cases[] = {
      {"", false, 0},
      {"0xff555500", true, 0xff555500u},
      {"0X10", true, 0x10},
      {"010", true, 8},
      {"  56", true, 56},
      {"0", true, 0},
      {"junk", true, 0},
      {"-1", true, 0xffffffffu},
      {"0x1ff00ff0000", true, 0xff00ff0000u & 0xffffffffu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteSettings(std::string("[COLORS]\r\nIV_MINIMAP=") + c.text + "\r\n");
    DialogMain& dialog = Start();
    EXPECT_EQ(dialog.settings.navigatorColor.present, c.present);
    EXPECT_EQ(dialog.settings.navigatorColor.value, c.value);
    // An absent colour leaves the viewer on its built-in 0xff555500; a present 0 must still
    // replace it.
    EXPECT_EQ(dialog.viewer->navigatorcolor(), c.present ? c.value : 0xff555500u);
    // Stop deletes the controller, so the reference is dead from here on. It also saves the file,
    // which the next round overwrites completely.
    Stop();
  }
}

TEST_F(SettingsTest, EachHistogramColourReplacesOnlyItsOwn) {
  // A drawer no settings have touched supplies the expected colours for the three keys left out of
  // each round.
  Fl_HistogramDrawer builtIn(0, 0, 10, 10);
  const struct {
    const char* key;
    Fl_Color (*read)(const Fl_HistogramDrawer&);
  } keys[] = {
      {"HG_1", [](const Fl_HistogramDrawer& h) { return h.color(); }},
      {"HG_2", [](const Fl_HistogramDrawer& h) { return h.barcolor(); }},
      {"HG_3", [](const Fl_HistogramDrawer& h) { return h.windowcolor(); }},
      {"HG_4", [](const Fl_HistogramDrawer& h) { return h.windowbarcolor(); }},
  };
  for (const auto& chosen : keys) {
    SCOPED_TRACE(chosen.key);
    WriteSettings(std::string("[COLORS]\r\n") + chosen.key + "=0x00ff0000\r\n");
    DialogMain& dialog = Start();
    for (const auto& other : keys) {
      // Rows are matched by address, which works because both loops iterate by reference over the
      // same array.
      const Fl_Color expected = &other == &chosen ? 0x00ff0000u : other.read(builtIn);
      EXPECT_EQ(other.read(*dialog.histogram), expected) << other.key;
    }
    Stop();
  }
}

TEST_F(SettingsTest, UnwritableFolderClosesQuietly) {
  DialogMain& dialog = Start();
  WaitForWindow();
  // Without the write bit, files in the folder can still be found and read, but none can be
  // created.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_exec);
  dialog.CloseWindows();
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  EXPECT_EQ(dialog.mainWindow, nullptr);
  // Root is not bound by permission bits, so for root the file may well appear.
  if (getuid() != 0) {
    EXPECT_FALSE(std::filesystem::exists(folder + "Quorvel.ini"));
  }
  EXPECT_TRUE(Boxes().empty());
}

// The user made the settings file read-only: closing leaves it exactly as it was, for root
// as for anyone.
TEST_F(SettingsTest, ReadOnlySettingsFileStaysUntouchedOnClose) {
  const std::string settings = "[POSITION]\r\nX=40\r\nY=50\r\nW=1000\r\nH=600\r\n";
  WriteSettings(settings);
  std::filesystem::permissions(folder + "Quorvel.ini", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::others_read);
  DialogMain& dialog = Start();
  // An edited height gives the close something new to save, so an unwanted write would show up in
  // the text.
  dialog.rawHeightField->value("512");
  Settle();
  dialog.CloseWindows();
  EXPECT_EQ(ReadFile("Quorvel.ini"), settings);
  // A file replaced through a rename needs write access only to the folder, so the mode is checked
  // as well as the text.
  EXPECT_EQ(std::filesystem::status(folder + "Quorvel.ini").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                std::filesystem::perms::others_read);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // A temporary file left behind by an abandoned save would show up as a second name.
  EXPECT_EQ(names, std::vector<std::string>{"Quorvel.ini"});
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
