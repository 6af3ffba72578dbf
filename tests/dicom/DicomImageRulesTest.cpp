// The level rule, the luminance, the failure texts and the stop after a frame on small cases
// whose answers are worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/SyntheticDicom.h"
#include "DicomImage.h"
#include "DicomSamples.h"

namespace {

TEST(DicomLevelRule, ShiftAndBase) {
  struct Case {
    int64_t lowest, highest;
    bool hasWindow;
    double windowLow;
    int64_t base;
    uint32_t shift;
  } cases[] = {
      {0, 4095, false, 0, 0, 0},                    // 12-bit data as it is
      {-1000, 3000, false, 0, -1000, 0},            // signed: the lowest sample is level 0
      {-1000, 3000, true, -1500.5, -1501, 0},       // the window's low end is lower and fits
      {-1000, 3000, true, -70000, -1000, 0},        // ... and does not fit: the samples decide
      {100, 65635, true, 99.9, 100, 0},             // 65536 levels: no room to lower the base
      {100, 65634, true, 99.9, 99, 0},              // room for one more level
      {0, 65536, false, 0, 0, 1},                   // one more: a shift of 1
      {795000, 1253000, false, 0, 795000, 3},       // a dose grid: low bits kept
      {0, 4294967295, false, 0, 0, 16},             // 32-bit samples
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lowest) + ".." + std::to_string(c.highest));
    const LevelRule rule = ChooseLevelRule(c.lowest, c.highest, c.hasWindow, c.windowLow);
    EXPECT_EQ(rule.base, c.base);
    EXPECT_EQ(rule.shift, c.shift);
    const int64_t values[] = {c.lowest, c.highest};
    uint16_t levels[2];
    ValuesToLevels(values, 2, rule, levels);
    EXPECT_EQ(levels[0], (c.lowest - c.base) >> c.shift);
    EXPECT_LE(levels[1], 65535);
  }
}

TEST(DicomLevelRule, LuminanceRoundsHalfUp) {
  EXPECT_EQ(Luminance(255, 255, 255), 255);
  EXPECT_EQ(Luminance(255, 0, 0), 76);   // 76.745 + 0.5 -> 76
  EXPECT_EQ(Luminance(0, 255, 0), 150);  // 149.685 + 0.5 -> 150
  EXPECT_EQ(Luminance(0, 0, 255), 29);   // 29.07 + 0.5 -> 29
  EXPECT_EQ(Luminance(-10, -10, -10), -10);
}

TEST(DicomSegmentedPalette, ExpandsDiscreteLinearAndIndirectSegments) {
  struct Case {
    const char* name;
    std::vector<uint16_t> units;
    bool bytes;
    size_t entries;
    bool expanded;
    std::vector<uint16_t> table;
  } cases[] = {
      {"discrete, linear up", {0, 2, 10, 20, 1, 4, 40}, false, 6, true, {10, 20, 25, 30, 35, 40}},
      {"linear down, halves to even", {0, 1, 3, 1, 2, 0}, false, 3, true, {3, 2, 0}},  // 1.5 -> 2
      // The first two segments again (from unit 0, in two words), then one more value.
      {"indirect, words", {0, 1, 5, 1, 2, 7, 2, 2, 0, 0, 0, 1, 1}, false, 7, true, {5, 6, 7, 5, 6, 7, 1}},
      {"indirect, bytes", {0, 1, 5, 2, 1, 0, 0, 0, 0}, true, 2, true, {5, 5}},
      {"stops at the entries", {0, 3, 1, 2, 3}, false, 2, true, {1, 2}},
      {"too few entries", {0, 2, 1, 2}, false, 3, false, {}},
      {"linear first", {1, 2, 9}, false, 2, false, {}},
      {"unknown opcode", {0, 1, 1, 3, 1, 1}, false, 2, false, {}},
      {"indirect to itself", {0, 1, 1, 2, 1, 3, 0}, false, 4, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> table;
    EXPECT_EQ(ExpandSegmentedPalette(c.units, c.bytes, c.entries, &table), c.expanded);
    if (c.expanded) {
      EXPECT_EQ(table, c.table);
    }
  }
}

TEST(DicomImageFailures, NameTheCause) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    DicomFailureKind kind;
    const char* text;
  };
  const std::vector<uint8_t> empty;
  std::vector<uint8_t> text(200, 'a');
  // A DICM file whose data set is one SOP Class UID of Basic Text SR.
  std::vector<uint8_t> report(128, 0);
  const std::string uid = "1.2.840.10008.5.1.4.1.1.88.11";
  for (char ch : std::string("DICM")) report.push_back(static_cast<uint8_t>(ch));
  const uint8_t header[] = {0x08, 0x00, 0x16, 0x00, 'U', 'I', static_cast<uint8_t>(uid.size() + 1), 0x00};
  report.insert(report.end(), header, header + sizeof header);  // (0008,0016) UI, 30 bytes
  report.insert(report.end(), uid.begin(), uid.end());
  report.push_back(0);
  // 1-bit samples under RLE are not decoded: unsupported, not damaged.
  const std::string rleBits = SyntheticDicom::Of(8, 8, {}, [](SyntheticDicom& d) {
                                d.transferSyntax = "1.2.840.10008.1.2.5";
                                d.bitsAllocated = d.bitsStored = 1;
                                d.fragments = {std::string(64, '\0') + std::string(9, '\x07')};
                              }).Bytes();
  const Case cases[] = {
      {"empty", empty, DicomFailureKind::kNotDicom, "is not a DICOM file"},
      {"1-bit RLE", std::vector<uint8_t>(rleBits.begin(), rleBits.end()), DicomFailureKind::kUnsupportedPixels,
       "uses 1-bit samples with RLE Lossless, which cannot be shown"},
      {"text", text, DicomFailureKind::kNotDicom, "is not a DICOM file"},
      {"report", report, DicomFailureKind::kNoImage, "holds no image (Basic Text SR)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DicomFailure why;
    EXPECT_EQ(DicomImage::Open(c.bytes, &why), nullptr);
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_EQ(why.text, c.text);
  }
}

TEST(DicomImageRouting, LooksLikeDicom) {
  std::vector<uint8_t> dicm(132, 0);
  std::copy_n("DICM", 4, dicm.begin() + 128);
  const uint8_t explicitLittle[] = {0x08, 0x00, 0x05, 0x00, 'C', 'S', 0x0A, 0x00};  // (0008,0005) CS
  const uint8_t explicitBig[] = {0x00, 0x08, 0x00, 0x05, 'C', 'S', 0x00, 0x0A};
  const uint8_t implicit[] = {0x08, 0x00, 0x16, 0x00, 0x1A, 0x00, 0x00, 0x00};       // (0008,0016), 26
  const uint8_t rawPixels[] = {0x08, 0x00, 0x08, 0x00, 0x08, 0x00, 0x08, 0x00};      // 16-bit samples
  const uint8_t privateTag[] = {0x09, 0x00, 0x10, 0x00, 'L', 'O', 0x04, 0x00};
  EXPECT_TRUE(LooksLikeDicom(dicm.data(), dicm.size()));
  EXPECT_FALSE(LooksLikeDicom(dicm.data(), 131));
  EXPECT_TRUE(LooksLikeDicom(explicitLittle, sizeof explicitLittle));
  EXPECT_TRUE(LooksLikeDicom(explicitBig, sizeof explicitBig));
  EXPECT_TRUE(LooksLikeDicom(implicit, sizeof implicit));
  EXPECT_FALSE(LooksLikeDicom(rawPixels, sizeof rawPixels));
  EXPECT_FALSE(LooksLikeDicom(privateTag, sizeof privateTag));
  EXPECT_FALSE(LooksLikeDicom(nullptr, 0));
}

// The DICOM reader is told of every frame it has decoded and stops after the frame at which
// it is told to.
TEST(DicomImageProgress, StopsAfterTheFrameItIsToldTo) {
  std::vector<int32_t> samples;
  for (int i = 0; i < 5 * 4; ++i) samples.push_back(i * 100);
  const std::string bytes = SyntheticDicom::Of(2, 2, samples, [](SyntheticDicom& d) {
                              d.frames = 5;
                            }).Bytes();
  std::vector<uint32_t> told;
  DicomFailure why;
  const auto stopAtThird = [&](uint32_t done, uint32_t frames) {
    EXPECT_EQ(frames, 5u);
    told.push_back(done);
    return done < 3;
  };
  EXPECT_EQ(DicomImage::Open(std::vector<uint8_t>(bytes.begin(), bytes.end()), &why, 1,
                             stopAtThird),
            nullptr);
  EXPECT_EQ(why.kind, DicomFailureKind::kCancelled);
  EXPECT_EQ(why.text, "was cancelled");
  EXPECT_EQ(told, (std::vector<uint32_t>{1, 2, 3}));
}

}  // namespace
