// TIFF through the window's one load route: shown at full range as its photometric
// interpretation says (not as the INVERT setting says), its pages stepped with the page keys as
// frames. (Sample types, compressions and refusals are the imaging layer's, tested there.)
#include <FL/Fl_Light_Button.H>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "RawImageFixture.h"

namespace {

class TiffLoadingTest : public RawImageFixture {
protected:
  // A TIFF of `pages` 40 x 30 pages written by tifffile: page p holds the ramp plus 1000 p.
  std::string MakeTiff(const std::string& name, int pages, const char* photometric) {
    std::string samples;
    for (int p = 0; p < pages; ++p) samples += RawBytes(Page(p));
    const std::string raw = WriteFile(name + ".raw", samples);
    const std::string path = folder + name;
    const std::string make =
        "/usr/bin/python3 -c 'import sys, numpy, tifffile; "
        "a = numpy.fromfile(sys.argv[1], \"<u2\").reshape(" + std::to_string(pages) +
        ", 30, 40); tifffile.imwrite(sys.argv[2], a, photometric=sys.argv[3])' " + raw + " " +
        path + " " + photometric;
    EXPECT_EQ(std::system(make.c_str()), 0);
    return path;
  }

  static std::vector<uint16_t> Page(int p) {
    std::vector<uint16_t> levels = Ramp(40, 30, 0, 900).samples;
    for (uint16_t& level : levels) level = static_cast<uint16_t>(level + 1000 * p);
    return levels;
  }

  std::vector<uint16_t> Samples() const {
    const uint16_t* p = controller->processor->GetPixels();
    return std::vector<uint16_t>(p, p + controller->processor->GetPixelCount());
  }

  std::vector<uint8_t> FullRange(bool invert) const {
    std::vector<uint8_t> gray;
    for (const uint16_t s : Samples())
      gray.push_back(FullRangeGray(s, controller->processor->maxLevel, invert));
    return gray;
  }

  int PageDown() {
    Fl::e_keysym = FL_Page_Down;
    Fl::e_state = 0;
    Fl::e_number = FL_KEYDOWN;
    const int used = controller->viewer->handle(FL_KEYDOWN);
    EXPECT_TRUE(WaitForZoom());
    return used;
  }
};

TEST_F(TiffLoadingTest, OpensAsItsFileSaysAndStepsThroughItsPages) {
  DialogMain& c = Start();
  ASSERT_TRUE(c.settings.invert);  // the INVERT setting is on, and TIFF does not follow it
  const std::string path = MakeTiff("pages.tif", 3, "minisblack");
  c.LoadFile(path.c_str());
  ASSERT_TRUE(WaitForZoom());
  EXPECT_TRUE(Boxes().empty());
  ASSERT_NE(c.source, nullptr);
  EXPECT_STREQ(c.source->Format().name, "tiff");
  EXPECT_EQ(std::string(c.mainWindow->label()), path + " [frame 1/3]");
  const std::string log = LogText();
  EXPECT_EQ(log.rfind("Load TIFF time took ", 0), 0u) << log;
  EXPECT_NE(log.find("3 frames: Page Down / Page Up step through them.\n"), std::string::npos);
  EXPECT_EQ(Samples(), Page(0));
  EXPECT_FALSE(c.thresholdButton->value());
  EXPECT_FALSE(c.invert);
  EXPECT_EQ(DisplayedGray(), FullRange(false));
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(PageDown(), 1);
    const int shown = frame < 3 ? frame : 2;  // nothing after the last
    EXPECT_EQ(c.frameIndex, uint32_t(shown));
    EXPECT_EQ(Samples(), Page(shown));
    EXPECT_EQ(std::string(c.mainWindow->label()),
              path + " [frame " + std::to_string(shown + 1) + "/3]");
    EXPECT_EQ(DisplayedGray(), FullRange(false));
  }

  // MinIsWhite shows its low levels white; one page keeps the page keys for scrolling.
  const std::string white = MakeTiff("white.tif", 1, "miniswhite");
  c.LoadFile(white.c_str());
  ASSERT_TRUE(WaitForZoom());
  EXPECT_EQ(std::string(c.mainWindow->label()), white);
  EXPECT_EQ(Samples(), Page(0));
  EXPECT_TRUE(c.invert);
  EXPECT_EQ(DisplayedGray(), FullRange(true));
  EXPECT_FALSE(c.OnPageKey(1));
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
