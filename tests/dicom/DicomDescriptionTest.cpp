// What the description gives of the file's own display elements, as written and as numbers,
// from small files made at test time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/SyntheticDicom.h"
#include "DicomImage.h"

namespace {

std::unique_ptr<DicomImage> Opened(const std::string& bytes) {
  DicomFailure why;
  std::unique_ptr<DicomImage> image =
      DicomImage::Open(std::vector<uint8_t>(bytes.begin(), bytes.end()), &why, 1);
  EXPECT_NE(image, nullptr) << why.text;
  return image;
}

TEST(DicomDescription, WindowAndPresentationAsWrittenAndAsNumbers) {
  const struct {
    const char* name;
    const char* centre;  // null: absent
    const char* width;
    const char* lutShape;
    bool given, usable;
    double centreValue, widthValue;
  } cases[] = {
      {"absent", nullptr, nullptr, nullptr, false, false, 0, 0},
      {"one window", "600", "1600", nullptr, true, true, 600, 1600},
      {"several windows: the first", "40\\50", "400\\500", "IDENTITY", true, true, 40, 400},
      {"a centre that is no number", "abc", "400", nullptr, false, false, 0, 0},
      {"a width below one", "10", "0.5", "INVERSE", true, true, 10, 0.5},
      {"a width of nothing", "10", "0", nullptr, true, false, 10, 0},
      {"a width below nothing", "10", "-4", nullptr, true, false, 10, -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<DicomImage> image =
        Opened(SyntheticDicom::Of(1, 2, {0, 100}, [&](SyntheticDicom& d) {
          d.centre = c.centre;
          d.width = c.width;
          d.lutShape = c.lutShape;
        }).Bytes());
    if (image == nullptr) continue;
    const DicomImageDescription& d = image->Description();
    EXPECT_EQ(d.windowCenterText, c.centre ? c.centre : "");
    EXPECT_EQ(d.windowWidthText, c.width ? c.width : "");
    EXPECT_EQ(d.presentationLutShape, c.lutShape ? c.lutShape : "");
    EXPECT_EQ(d.presentationInverse, c.lutShape != nullptr && std::string(c.lutShape) == "INVERSE");
    EXPECT_EQ(d.windowGiven, c.given);
    EXPECT_EQ(d.hasWindow, c.usable);
    EXPECT_EQ(d.windowCenter, c.centreValue);
    EXPECT_EQ(d.windowWidth, c.widthValue);
  }
}

// Every usable pair is offered with its explanation, in levels by the first window's rule.
TEST(DicomDescription, EveryWindowOfTheFile) {
  const std::unique_ptr<DicomImage> image =
      Opened(SyntheticDicom::Of(1, 2, {0, 100}, [](SyntheticDicom& d) {
        d.centre = "40\\-600\\abc\\50\\70";
        d.width = "400\\1500\\10\\0\\20";
        d.explanation = "SOFT TISSUE \\LUNG\\X\\Y";
      }).Bytes());
  if (image == nullptr) return;
  const DicomImageDescription& d = image->Description();
  // The first window's low end, 40 - 0.5 - 199.5 = -160, is level 0.
  ASSERT_EQ(d.base, -160);
  struct Expected {
    double centre, width;
    std::string explanation;
    uint16_t low, high;
  };
  const Expected expected[] = {
      {40, 400, "SOFT TISSUE", 0, 399},
      {-600, 1500, "LUNG", 0, 309},  // -1350 lies below level 0
      {70, 20, "", 220, 239},        // not a number and no width left out; no explanation
  };
  ASSERT_EQ(d.windows.size(), std::size(expected));
  for (size_t i = 0; i < d.windows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.windows[i].center, expected[i].centre);
    EXPECT_EQ(d.windows[i].width, expected[i].width);
    EXPECT_EQ(d.windows[i].explanation, expected[i].explanation);
    EXPECT_EQ(d.windows[i].low, expected[i].low);
    EXPECT_EQ(d.windows[i].high, expected[i].high);
  }
  EXPECT_EQ(d.windowLow, d.windows[0].low);
  EXPECT_EQ(d.windowHigh, d.windows[0].high);
}

// A file without preamble and meta group names no transfer syntax: the description gives the
// one its data set was read in.
TEST(DicomDescription, TransferSyntaxOfAFileThatNamesNone) {
  // A Modality first, since a file without preamble must start with group 0002 or 0008.
  const std::string file =
      SyntheticDicom::Of(1, 2, {0, 100}, [](SyntheticDicom& d) { d.modality = "OT"; }).Bytes();
  const size_t metaEnd = 132 + 8 + 20;  // preamble, "DICM" and (0002,0010) UI of 20 bytes
  const std::unique_ptr<DicomImage> image = Opened(file.substr(metaEnd));
  if (image == nullptr) return;
  EXPECT_EQ(image->Description().transferSyntaxUid, "1.2.840.10008.1.2.1");
  EXPECT_EQ(image->Description().transferSyntaxName, "Explicit VR Little Endian");
}

}  // namespace
