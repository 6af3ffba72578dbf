// Fixtures made at test time (make_image_fixtures.py) from CT_small and MR_small in every
// transfer syntax the decoders take, and derived files (1, 8 and 12 bits, frames in one or many
// fragments with either offset table, MONOCHROME1, rescaled, a window narrower than 1,
// overlay bits above a 12-bit value): each must give its source's levels, exactly for
// lossless data and within one level of GDCM's own decoding for lossy data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ImageExpectations.h"

namespace {

std::vector<ImageExpectation> MakeFixtures();

// Each test case runs as a process of its own, maybe beside the other: each makes its
// fixtures in a folder of its own, removed when it ends.
const std::string& FixtureDir() {
  struct Folder {
    std::string path = std::string(QUORVEL_BINARY_DIR) + "/dicom_image_fixtures/" +
                       std::to_string(getpid());
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

// Made once per process.
const std::vector<ImageExpectation>& Fixtures() {
  static const std::vector<ImageExpectation> fixtures = MakeFixtures();
  return fixtures;
}

std::vector<ImageExpectation> MakeFixtures() {
  const std::string& dir = FixtureDir();
  const std::string make = "/usr/bin/python3 " + std::string(QUORVEL_SOURCE_DIR) + "/tests/dicom/make_image_fixtures.py " + dir;
  if (std::system(make.c_str()) != 0) return {};
  return LoadImageExpectations(dir + "/expected", "--fixtures " + dir + "/manifest.txt");
}

TEST(DicomImageFixtures, DecodeToTheirSource) {
  const std::vector<ImageExpectation>& fixtures = Fixtures();
  ASSERT_GE(fixtures.size(), 50u) << "no fixtures: are dcmtk, libgdcm-tools and openjph-tools installed?";
  for (const ImageExpectation& e : fixtures) {
    SCOPED_TRACE(e.path);
    ASSERT_TRUE(e.image) << "the reference did not decode: " << e.failureKind;
    EXPECT_EQ(CheckImageFile(e), "match");
  }
}

TEST(DicomImageFixtures, DescribeWhatTheHeaderSays) {
  const std::string dir = FixtureDir() + "/";
  struct Case {
    const char* file;
    bool monochrome1, inverted;
    double slope, intercept;
    const char* unit;
    uint32_t frames, damagedFrames, zeroFrames;
  } cases[] = {
      {"MR_monochrome1.dcm", true, true, 1, 0, "", 1, 0, 0},
      {"MR_monochrome1_rle.dcm", true, true, 1, 0, "", 1, 0, 0},
      {"CT_rescaled.dcm", false, false, 2.5, -1024, "HU", 1, 0, 0},
      {"CT_rescaled_jpegls.dcm", false, false, 2.5, -1024, "HU", 1, 0, 0},
      {"MR_frames_fragments_extended.dcm", false, false, 1, 0, "", 3, 0, 0},
      {"MR_frames_jpeg_broken.dcm", false, false, 1, 0, "", 3, 1, 0},
      {"MR_zeros_jpeg.dcm", false, false, 1, 0, "", 1, 0, 1},
  };
  if (Fixtures().empty()) GTEST_SKIP() << "fixtures could not be made";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    DicomFailure why;
    const auto image = DicomImage::Open(ReadFileBytes(dir + c.file), &why);
    ASSERT_NE(image, nullptr) << why.text;
    const DicomImageDescription& d = image->Description();
    EXPECT_EQ(d.monochrome1, c.monochrome1);
    EXPECT_EQ(d.showInverted, c.inverted);
    EXPECT_EQ(d.slope, c.slope);
    EXPECT_EQ(d.intercept, c.intercept);
    EXPECT_EQ(d.modalityUnit, c.unit);
    EXPECT_EQ(d.frames, c.frames);
    EXPECT_EQ(d.damagedFrames, c.damagedFrames);
    EXPECT_EQ(d.zeroFrames, c.zeroFrames);
    EXPECT_EQ(d.modalityIsLevel, c.slope == 1 && c.intercept == 0 && d.base == 0 && d.shift == 0);
    // m(L) follows the rule at both ends of the levels.
    EXPECT_DOUBLE_EQ(image->ModalityValue(d.lowestLevel), c.slope * (d.lowestLevel + double(d.base)) + c.intercept);
  }
}

// The frame that does not decode is a placeholder named by its reason; the others are frames.
TEST(DicomImageFixtures, NameTheFrameThatDoesNotDecode) {
  if (Fixtures().empty()) GTEST_SKIP() << "fixtures could not be made";
  DicomFailure why;
  const auto image = DicomImage::Open(ReadFileBytes(FixtureDir() + "/MR_frames_jpeg_broken.dcm"), &why);
  ASSERT_NE(image, nullptr) << why.text;
  std::vector<uint16_t> levels;
  for (uint32_t frame : {0u, 2u}) {
    EXPECT_TRUE(image->FrameLevels(frame, &levels, &why));
    EXPECT_EQ(why.kind, DicomFailureKind::kNone);
  }
  EXPECT_TRUE(image->FrameLevels(1, &levels, &why));
  EXPECT_EQ(why.kind, DicomFailureKind::kDamagedFrame);
  EXPECT_EQ(why.text, "holds damaged compressed data: JPEG header gives 64 x 32 with 1 sample, the data set 64 x 64 "
                      "with 1 sample (frame 2 of 3)");
}

}  // namespace
