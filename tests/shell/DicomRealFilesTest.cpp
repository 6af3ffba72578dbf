// DICOM files no one here wrote, opened in the window as a user would (the route chosen by
// the name or the content): every file of pydicom's test data, and files that GDCM and DCMTK
// make from its CT and MR slices in every transfer syntax (several frames, MONOCHROME1,
// rescaled, overlay bits, SIGMOID windows). A file with an image must show its first frame's
// levels (the reference samples by the level rule, worked out at test time by
// image_expectations.py) through its own window and inversion (a SIGMOID window as pydicom's
// grays), with the frame count in the title; a DICOM file
// without a picture must name its cause in the load failure box and keep the title. Prints
// how many images the window shows and what the other files say.
#include <FL/Fl_Light_Button.H>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../dicom/ImageExpectations.h"
#include "RawImageFixture.h"

namespace {

class DicomRealFilesTest : public RawImageFixture {
protected:
  // The window the file asks for, in levels: its own, or the lowest to the highest level of all
  // its frames; a window of one level is widened by one.
  static LevelWindow ExpectedWindow(const ImageExpectation& e, const std::vector<uint8_t>& levels) {
    int low = e.windowLow, high = e.windowHigh;
    if (!e.hasWindow) {
      low = 65535;
      high = 0;
      for (size_t i = 0; i + 1 < levels.size(); i += 2) {
        const int level = levels[i] | levels[i + 1] << 8;
        low = std::min(low, level);
        high = std::max(high, level);
      }
    }
    if (high <= low) {
      if (low < 65535) {
        high = low + 1;
      } else {
        low = 65534;
      }
    }
    return {1, static_cast<uint16_t>(low), static_cast<uint16_t>(high)};
  }

  // Opens the file in the window and checks what it shows or says. Returns "shown" for an image
  // shown right, else what the user was told (or "shown wrong").
  std::string Open(const ImageExpectation& e) {
    DialogMain& c = *controller;
    boxes.clear();
    const std::string title = c.mainWindow->label();
    c.LoadFile(e.path.c_str());
    EXPECT_TRUE(WaitForZoom());
    const std::vector<RecordedBox> seen = Boxes();
    std::string cause;
    if (seen.size() == 1) {
      EXPECT_EQ(seen[0].text.rfind("Failed to load file:" + e.path + "\n", 0), 0u);
      EXPECT_EQ(seen[0].text.back(), '\n');
      cause = seen[0].text.substr(seen[0].text.find('\n') + 1);
      cause.pop_back();
    }
    if (!e.image) {
      EXPECT_EQ(seen.size(), 1u);
      EXPECT_FALSE(cause.empty());
      if (!e.failureText.empty()) {
        EXPECT_EQ(cause, e.failureText);
      }
      EXPECT_EQ(c.mainWindow->label(), title);
      return cause;
    }
    if (!seen.empty()) {
      ADD_FAILURE() << "refused: " << seen[0].text;
      return cause;
    }
    const std::vector<uint8_t> expected = ReadFileBytes(e.levelsFile);
    const size_t pixels = c.processor->GetPixelCount();
    EXPECT_GE(expected.size(), pixels * 2 * e.frames);
    if (expected.size() < pixels * 2) return "shown wrong";
    const uint16_t* levels = c.processor->GetPixels();
    size_t differing = 0;
    for (size_t i = 0; i < pixels; ++i)
      differing += std::abs(int(levels[i]) - (expected[2 * i] | expected[2 * i + 1] << 8)) > e.tolerance;
    const LevelWindow window = ExpectedWindow(e, expected);
    // Through a curve, pydicom's grays within one (the same curve rounded elsewhere).
    const std::vector<uint8_t> curve = e.graysFile.empty() ? std::vector<uint8_t>() : ReadFileBytes(e.graysFile);
    const std::vector<uint8_t> shown = DisplayedGray();
    bool grayRight = shown.size() == pixels;
    for (size_t i = 0; i < pixels && grayRight; ++i) {
      const int want = !e.graysFile.empty() && i < curve.size() ? (e.inverted ? 255 - curve[i] : curve[i])
                                                                 : WindowedGray(levels[i], window, e.inverted);
      grayRight = std::abs(int(shown[i]) - want) <= (e.graysFile.empty() ? 0 : 1);
    }
    const bool right = differing == 0 && c.levelWindow.low == window.low &&
                       c.levelWindow.high == window.high && c.invert == e.inverted &&
                       c.thresholdButton->value() && grayRight && c.currentPath == e.path;
    EXPECT_TRUE(right) << differing << " levels differ; window " << c.levelWindow.low << ".."
                       << c.levelWindow.high << " for " << window.low << ".." << window.high
                       << ", inverted " << c.invert << " for " << e.inverted;
    const std::string frames = e.frames > 1 ? " [frame 1/" + std::to_string(e.frames) + "]" : "";
    EXPECT_EQ(c.mainWindow->label(), e.path + frames);
    return right ? "shown" : "shown wrong";
  }

  // Opens every file, then prints the count and, by what they said, the files not shown.
  void OpenAll(const std::vector<ImageExpectation>& files, const char* what) {
    Start();
    int images = 0, shown = 0;
    std::map<std::string, std::vector<std::string>> others;
    for (const ImageExpectation& e : files) {
      SCOPED_TRACE(e.path);
      // A file that is neither DICOM nor named so goes to the RAW reader: not this test's.
      if (!e.image && e.failureKind == "kNotDicom" && FindFormat(e.path).name != std::string("dicom")) continue;
      const std::string outcome = Open(e);
      images += e.image;
      if (outcome == "shown") {
        ++shown;
      } else {
        others[outcome].push_back(e.path.substr(e.path.rfind('/') + 1));
      }
    }
    std::printf("%s with an image: %d, shown right by the window: %d; the others say:\n", what,
                images, shown);
    for (const auto& [outcome, names] : others) {
      std::string list;
      for (size_t i = 0; i < names.size() && i < 4; ++i) list += (i ? ", " : "") + names[i];
      if (names.size() > 4) list += ", ...";
      std::printf("  %3zu  %s: %s\n", names.size(), outcome.c_str(), list.c_str());
    }
  }
};

TEST_F(DicomRealFilesTest, Pysources) {
  const std::vector<ImageExpectation> files = LoadImageExpectations(folder + "expected", "");
  ASSERT_GT(files.size(), 150u) << "no expectations: are python3-pydicom and libgdcm-tools installed?";
  OpenAll(files, "pydicom files");
}

TEST_F(DicomRealFilesTest, FilesMadeByGdcmAndDcmtk) {
  const std::string made = "/usr/bin/python3 " + std::string(QUORVEL_SOURCE_DIR) +
                           "/tests/dicom/make_image_fixtures.py " + folder + "made";
  ASSERT_EQ(std::system(made.c_str()), 0) << "are dcmtk, libgdcm-tools and openjph-tools installed?";
  const std::vector<ImageExpectation> files =
      LoadImageExpectations(folder + "expected", "--fixtures " + folder + "made/manifest.txt");
  ASSERT_GE(files.size(), 50u);
  for (const ImageExpectation& e : files) EXPECT_TRUE(e.image) << e.path;
  OpenAll(files, "files made by GDCM and DCMTK");
}

}  // namespace
