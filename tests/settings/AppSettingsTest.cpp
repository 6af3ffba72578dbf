// The settings as values: defaults, every key read, bad values, the command-line height's
// precedence, the keys written back and the placement fitted to a screen. No display.
#include "AppSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each case gets a folder of its own, so that cases running side by side never share a file.
class AppSettingsTest : public ::testing::Test {
protected:
  // The folder is made before each test and its path kept for TearDown. A failed assertion here is
  // fatal, so the test body does not run without a folder.
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // A TMPDIR that is unset, empty or relative falls back to /tmp, so the path stays valid
    // whatever the working directory.
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                          "/quorvel-settings-XXXXXX";
    // mkdtemp writes the chosen name over the X's in the string's own buffer, so pattern has to be
    // a writable string and holds the real path only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    ini = (folder / "Quorvel.ini").string();
  }
  void TearDown() override {
    // The error_code overload reports a failed removal here instead of throwing, so clean-up
    // cannot fail a test that passed.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  void WriteIni(const std::string& text) const {
    // Binary mode keeps \n and \r\n exactly as the test spells them. The stream is a temporary, so
    // the file is closed, and its text flushed, by the end of the statement.
    std::ofstream(ini, std::ios::binary) << text;
  }
  // Returns the raw bytes, line endings included. A file that does not exist gives an empty
  // string, the same as an empty file.
  std::string ReadIni() const {
    std::ifstream in(ini, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path folder;
  std::string ini;
};

// Every field in the file's own notation, so that one comparison shows all that differs;
// a colour the file did not supply is "-".
std::string Keys(const AppSettings& s) {
  // The presence flag decides, not the value: a stored 0 prints as 0x00000000 and a missing colour
  // as "-". The text needs 10 characters and the terminator, so 16 are enough.
  const auto color = [](const StoredColor& c) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", c.value);
    return c.present ? std::string(text) : std::string("-");
  };
  std::ostringstream out;
  out << "X=" << s.windowX << " Y=" << s.windowY << " W=" << s.windowW << " H=" << s.windowH
      << " HEIGHT=" << s.rawHeight << " ROTATE=" << s.rotateCode << " LASTFOLDER=" << s.lastFolder
      << " INVERT=" << s.invert << " SWAP=" << s.swap << " SINGLEBYTE=" << s.singleByte
      << " IV_MINIMAP=" << color(s.navigatorColor) << " HG_1=" << color(s.histogramColor)
      << " HG_2=" << color(s.barColor) << " HG_3=" << color(s.windowColor)
      << " HG_4=" << color(s.windowBarColor);
  return out.str();
}

TEST_F(AppSettingsTest, MissingFileOrKeysGiveEveryDefault) {
  // The empty text stands for no file at all, as nothing is written for it. The second has X under
  // a foreign section, so X must stay 20: a key counts only within its own section.
  for (const std::string& text : {std::string(), std::string("[OTHER]\r\nX=5\r\n")}) {
    SCOPED_TRACE(text);
    if (!text.empty()) WriteIni(text);
    EXPECT_EQ(Keys(ReadSettings(ini)),
              "X=20 Y=30 W=0 H=0 HEIGHT=3072 ROTATE=0 LASTFOLDER= INVERT=1 SWAP=0 SINGLEBYTE=0 "
              "IV_MINIMAP=- HG_1=- HG_2=- HG_3=- HG_4=-");
  }
}

TEST_F(AppSettingsTest, EveryKeyIsRead) {
  // The colours in every notation: all 32 bits kept, decimal, octal, and 0 (present: black).
  WriteIni(
      "[POSITION]\nX=-7\nY=8\nW=1000\nH=700\n"
      "[DEFAULT]\nHEIGHT=2048\nROTATE=3\nLASTFOLDER=/data/images/\n"
      "[RAWIMAGE]\nINVERT=no\nSWAP=yes\nSINGLEBYTE=1\n"
      "[COLORS]\nIV_MINIMAP=0xff555500\nHG_1=12\nHG_2=010\nHG_3=0x00ff0000\nHG_4=0\n");
  // Colours follow the C prefixes: 12 is decimal and gives 0x0c, 010 is octal and gives 8, and
  // 0xff555500 keeps its top byte. The flags take words as well as digits.
  EXPECT_EQ(Keys(ReadSettings(ini)),
            "X=-7 Y=8 W=1000 H=700 HEIGHT=2048 ROTATE=3 LASTFOLDER=/data/images/ INVERT=0 SWAP=1 "
            "SINGLEBYTE=1 IV_MINIMAP=0xff555500 HG_1=0x0000000c HG_2=0x00000008 "
            "HG_3=0x00ff0000 HG_4=0x00000000");
}

TEST_F(AppSettingsTest, BadValues) {
  // A number without leading digits reads as 0, while an empty value counts as missing and leaves
  // the default. Too large a height stops at 2147483647, but a colour keeps its low 32 bits:
  // 0x1ff555500 becomes 0xff555500. An unknown flag word such as "maybe" leaves INVERT at its
  // default, true.
  const struct {
    const char* name;
    const char* text;
    int32_t height;
    bool invert;
    bool colorPresent;
    uint32_t color;
  } cases[] = {
      {"empty values keep the defaults", "HEIGHT=\nINVERT=\nHG_1=\n", 3072, true, false, 0},
      {"words", "HEIGHT=abc\nINVERT=maybe\nHG_1=blue\n", 0, true, true, 0},
      {"hexadecimal height, flag letter", "HEIGHT=0x800\nINVERT=F\nHG_1=0x1\n", 2048, false, true,
       1},
      {"trailing text", "HEIGHT=77x\nINVERT=yes please\nHG_1=5 apples\n", 77, true, true, 5},
      {"beyond 32 bits", "HEIGHT=99999999999\nINVERT=0\nHG_1=0x1ff555500\n", 2147483647, false,
       true, 0xff555500u},
      {"negative height", "HEIGHT=-5\nINVERT=1\n", -5, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each key goes under the header of its section.
    std::string text;
    std::istringstream lines(c.text);
    for (std::string line; std::getline(lines, line);) {
      const std::string key = line.substr(0, line.find('='));
      // Any key other than HEIGHT and INVERT lands under [COLORS], so a case that uses a key of
      // another section needs a branch here.
      text += key == "HEIGHT" ? "[DEFAULT]\n" : key == "INVERT" ? "[RAWIMAGE]\n" : "[COLORS]\n";
      text += line + "\n";
    }
    WriteIni(text);
    const AppSettings s = ReadSettings(ini);
    EXPECT_EQ(s.rawHeight, c.height);
    EXPECT_EQ(s.invert, c.invert);
    EXPECT_EQ(s.histogramColor.present, c.colorPresent);
    EXPECT_EQ(s.histogramColor.value, c.color);
  }
}

// Zero and negative command-line heights give way to the stored one. A stored 0 comes back as 0:
// the default of 3072 is not put in at this step.
TEST(AppSettingsPrecedence, CommandLineHeightAboveZeroWins) {
  const struct {
    int32_t commandLine, stored, effective;
  } cases[] = {{0, 1024, 1024}, {2048, 1024, 2048}, {-5, 1024, 1024}, {1, 0, 1}, {0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(EffectiveRawHeight(c.commandLine, c.stored), c.effective)
        << c.commandLine << " over " << c.stored;
  }
}

TEST_F(AppSettingsTest, WritesTheChosenKeysInOrder) {
  AppSettings s;
  s.windowX = 40;
  s.windowY = -2;
  s.windowW = 1000;
  s.windowH = 300;
  s.rawHeight = 0;  // an empty height field: the default is stored
  s.rotateCode = 3;
  s.invert = false;
  s.swap = true;  // read-only keys: never written
  s.histogramColor = {0x00ff0000u, true};
  s.lastFolder = "/data/images/";
  // The part shared by the two cases without a last folder. LASTFOLDER belongs inside [DEFAULT],
  // before [RAWIMAGE], so the third case spells its text out.
  const std::string tail = "[DEFAULT]\r\nHEIGHT=3072\r\nROTATE=3\r\n[RAWIMAGE]\r\nINVERT=0\r\n";
  const struct {
    const char* name;
    // The first flag selects the [POSITION] keys, the second LASTFOLDER; the remaining keys are
    // written either way.
    WrittenKeys keys;
    std::string file;
  } cases[] = {
      {"placement", {true, false}, "[POSITION]\r\nX=40\r\nY=-2\r\nW=1000\r\nH=300\r\n" + tail},
      {"no window", {false, false}, tail},
      {"last folder",
       {false, true},
       "[DEFAULT]\r\nHEIGHT=3072\r\nROTATE=3\r\nLASTFOLDER=/data/images/\r\n"
       "[RAWIMAGE]\r\nINVERT=0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing keeps lines that are already in the file, so without this the [POSITION] section of
    // the first case would still be there in the second.
    fs::remove(ini);
    EXPECT_TRUE(WriteSettings(ini, s, c.keys));
    EXPECT_EQ(ReadIni(), c.file);
  }
}

TEST_F(AppSettingsTest, WritingKeepsForeignLinesAndReadsBack) {
  WriteIni("; mine\r\n[RAWIMAGE]\r\nSWAP=yes\r\n[DEFAULT]\r\nHEIGHT=1024\r\nOTHER=1\r\n");
  AppSettings s = ReadSettings(ini);
  s.rawHeight = -5;  // written as it is, like any height the field gave
  s.windowW = 900;
  // Default keys write the placement but not the last folder, hence [POSITION] and no LASTFOLDER
  // below.
  ASSERT_TRUE(WriteSettings(ini, s, {}));
  // A key already present is replaced where it stands, a new key goes to the end of its section,
  // and a missing section is added at the end of the file.
  EXPECT_EQ(ReadIni(),
            "; mine\r\n[RAWIMAGE]\r\nSWAP=yes\r\nINVERT=1\r\n"
            "[DEFAULT]\r\nHEIGHT=-5\r\nOTHER=1\r\nROTATE=0\r\n"
            "[POSITION]\r\nX=20\r\nY=30\r\nW=900\r\nH=0\r\n");
  const AppSettings back = ReadSettings(ini);
  EXPECT_EQ(back.rawHeight, -5);
  EXPECT_EQ(back.windowW, 900);
  // SWAP is not written from the settings; it survives because its line was left alone.
  EXPECT_TRUE(back.swap);
}

TEST_F(AppSettingsTest, WriteIntoAMissingFolderFailsAndMakesNothing) {
  const std::string missing = (folder / "absent" / "Quorvel.ini").string();
  EXPECT_FALSE(WriteSettings(missing, AppSettings(), {}));
  // The parent folder must not be created as a side effect of the failed write.
  EXPECT_FALSE(fs::exists(folder / "absent"));
}

// Fields not set here keep their defaults, which the written entry further down shows as offset 0,
// u16, little, one frame and pitch 0.
RememberedLayout Remembered(uint64_t size, uint32_t width, uint32_t height) {
  RememberedLayout r;
  r.fileSize = size;
  r.layout.width = width;
  r.layout.height = height;
  return r;
}

TEST(AppSettingsLayouts, TheNewestOfEachSizeFirstAndBounded) {
  std::vector<RememberedLayout> list;
  // One more distinct size than the list holds, so exactly one entry, size 1, has to drop out.
  for (uint32_t i = 1; i <= kRememberedLayouts + 1; ++i) RememberLayout(list, Remembered(i, i, 1));
  ASSERT_EQ(list.size(), kRememberedLayouts);
  EXPECT_EQ(list.front().fileSize, kRememberedLayouts + 1);
  EXPECT_EQ(RememberedLayoutFor(list, 1), nullptr);  // used longest ago: gone
  RememberLayout(list, Remembered(5, 50, 2));  // a size again: in its place, first
  // The count alone would not show a replacement, as a full list stays at its bound either way;
  // the new width and height checked next do.
  ASSERT_EQ(list.size(), kRememberedLayouts);
  EXPECT_EQ(list.front().layout.width, 50u);
  ASSERT_NE(RememberedLayoutFor(list, 5), nullptr);
  EXPECT_EQ(RememberedLayoutFor(list, 5)->layout.height, 2u);
  EXPECT_EQ(RememberedLayoutFor(list, 999), nullptr);
}

TEST_F(AppSettingsTest, LayoutsAreWrittenNewestFirstAndReadBack) {
  AppSettings s;
  // The size agrees with the layout: 32 x 8 samples of 4 bytes are 1024 bytes a frame, three
  // frames make 3072, and the 512 bytes skipped in front give 3584.
  RememberedLayout f32 = Remembered(3 * 1024 + 512, 32, 8);
  f32.layout.offset = 512;
  f32.layout.sample = SampleType::F32;
  f32.layout.bigEndian = true;
  f32.layout.frames = 3;
  f32.pixelPitchMm = 0.139;
  RememberLayout(s.rawLayouts, Remembered(655360, 640, 512));
  RememberLayout(s.rawLayouts, f32);
  ASSERT_TRUE(WriteSettings(ini, s, {false, false}));
  // An entry reads file size, width, height, offset, sample type, byte order, frames and pixel
  // pitch. The f32 layout was remembered last, so it is number 1.
  EXPECT_EQ(ReadIni(),
            "[DEFAULT]\r\nHEIGHT=3072\r\nROTATE=0\r\n[RAWIMAGE]\r\nINVERT=1\r\n"
            "[RAWLAYOUTS]\r\n1=3584 32 8 512 f32 big 3 0.139\r\n"
            "2=655360 640 512 0 u16 little 1 0\r\n");
  const AppSettings back = ReadSettings(ini);
  ASSERT_EQ(back.rawLayouts.size(), 2u);
  EXPECT_TRUE(SameRawLayout(back.rawLayouts[0].layout, f32.layout));
  // Compared exactly: the pitch must be written with enough digits to read back as the same
  // double.
  EXPECT_EQ(back.rawLayouts[0].pixelPitchMm, 0.139);
  EXPECT_EQ(back.rawLayouts[1].fileSize, 655360u);
}

TEST_F(AppSettingsTest, LayoutEntriesThatAreNoLayoutsArePassedOver) {
  // Each bad entry has its own fault: an unknown sample type, a zero width, an unknown byte order,
  // plain words, a negative pitch. Entry 7 is well formed, since 320 x 1024 x 2 is also 655360
  // bytes, but entry 6 already holds that size.
  WriteIni("[RAWLAYOUTS]\r\n1=655360 640 512 0 u17 little 1 0\r\n"
           "2=655360 0 512 0 u16 little 1 0\r\n3=100 10 5 0 u16 middle 1 0\r\n"
           "4=words\r\n5=100 10 5 0 u16 big 1 -1\r\n"
           "6=655360 640 512 0 u16 little 1 0\r\n7=655360 320 1024 0 u16 little 1 0\r\n");
  const AppSettings s = ReadSettings(ini);
  ASSERT_EQ(s.rawLayouts.size(), 1u);  // the first of its size counts
  EXPECT_EQ(s.rawLayouts[0].layout.width, 640u);
}

TEST(AppSettingsPlacement, FitsTheWorkArea) {
  // Position and size, not two corners: the right edge is 1600 and the lower edge 24 + 1176 =
  // 1200. A window of 800 x 515 pushed back inside therefore starts at 1600 - 800 = 800 and 1200 -
  // 515 = 685.
  const ScreenRect area{0, 24, 1600, 1176};
  const struct {
    const char* name;
    ScreenRect stored, area, fit;
  } cases[] = {
      {"nothing stored: the smallest window", {20, 30, 0, 0}, area, {20, 30, 420, 300}},
      {"fits as it is", {100, 100, 800, 515}, area, {100, 100, 800, 515}},
      {"too large: cut to the area", {0, 0, 5000, 4000}, area, {0, 24, 1600, 1176}},
      {"beyond the right and lower edges", {1500, 1100, 800, 515}, area, {800, 685, 800, 515}},
      {"beyond the left and upper edges", {-300, -50, 800, 515}, area, {0, 24, 800, 515}},
      {"area smaller than the smallest window", {50, 50, 800, 515}, {10, 20, 300, 200},
       {10, 20, 420, 300}},
      {"area offset on a second screen", {0, 0, 640, 480}, {1600, 0, 1280, 1024},
       {1600, 0, 640, 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The smallest size, 420 x 300, outranks the area: in one of 300 x 200 the window overhangs to
    // the right and below, and its upper left corner stays on the area's own.
    const ScreenRect fit = FitPlacement(c.stored, c.area, 420, 300);
    EXPECT_EQ(fit.x, c.fit.x);
    EXPECT_EQ(fit.y, c.fit.y);
    EXPECT_EQ(fit.w, c.fit.w);
    EXPECT_EQ(fit.h, c.fit.h);
  }
}

}  // namespace
