// Expectations for DicomImage written at test time by image_expectations.py, and the check of
// one file against them. Shared by the test over pydicom's files and the fixture test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/ExpectationScript.h"
#include "DicomImage.h"

// Reads a script's keyword lines into one record per tested file, then opens each file through
// DicomImage and compares the result with its record. A record describes either a picture, with
// its expected data in raw side files, or the failure that opening must give.
// LoadImageExpectations builds the records, and callers hand them one at a time to CheckImageFile,
// which reads the side files only when it needs them. Differences are reported as gtest failures,
// while the returned string only feeds a caller's tally.
struct ImageExpectation {
  std::string path;
  bool image = false;
  uint32_t frames = 0;
  // Largest gap allowed between a decoded level and the expected one; 0 demands equality.
  int tolerance = 0;
  // Levels of all frames back to back, two bytes each, low byte first.
  std::string levelsFile;
  bool hasWindow = false;
  // Meaningful only when hasWindow is set.
  int windowLow = 0, windowHigh = 0;
  bool inverted = false;
  std::string graysFile;  // frame 0's grays through a window that is a curve; "" for none
  std::string valuesFile;  // frame 0's modality values from a Modality LUT; "" for none
  // An empty failureText means that only the kind is compared, not the wording.
  std::string failureKind, failureText, reference;
};

// A file that cannot be opened gives an empty vector, which callers notice through their size
// checks.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the expectation script with its arguments; empty when it fails.
inline std::vector<ImageExpectation> LoadImageExpectations(const std::string& dir, const std::string& arguments) {
  std::vector<ImageExpectation> files;
  const bool ran = ReadExpectationLines("image_expectations.py", dir, arguments,
                                        [&files](const std::string& key, std::istringstream& words) {
    // A "file" line starts a new record and the keys after it fill that record, so it has to come
    // first in each group.
    if (key == "file") {
      files.emplace_back();
      words >> files.back().path;
    } else if (files.empty()) {
      return;
    } else if (key == "image") {
      files.back().image = true;
      words >> files.back().frames >> files.back().tolerance >> files.back().levelsFile;
    } else if (key == "window") {
      // Read as text first because "-" stands for no window; otherwise the high end follows on the
      // same line.
      std::string low;
      words >> low;
      if (low != "-") {
        files.back().hasWindow = true;
        files.back().windowLow = std::stoi(low);
        words >> files.back().windowHigh;
      }
    } else if (key == "inverted") {
      words >> files.back().inverted;
    } else if (key == "failure") {
      words >> files.back().failureKind;
      // The text may contain spaces, so the rest of the line is taken after skipping the blanks
      // before it.
      std::getline(words >> std::ws, files.back().failureText);
    } else if (key == "values") {
      words >> files.back().valuesFile;
    } else if (key == "grays") {
      words >> files.back().graysFile;
    } else if (key == "reference") {
      words >> files.back().reference;
    }
  });
  // Records gathered before a failed run are dropped, so callers see an empty list rather than a
  // partial one.
  if (!ran) return {};
  return files;
}

// The names are compared with the script's words, so they must match its spelling exactly.
inline const char* KindName(DicomFailureKind kind) {
  switch (kind) {
    case DicomFailureKind::kNone: return "kNone";
    case DicomFailureKind::kNotDicom: return "kNotDicom";
    case DicomFailureKind::kNoImage: return "kNoImage";
    case DicomFailureKind::kDicomdir: return "kDicomdir";
    case DicomFailureKind::kUnsupportedSyntax: return "kUnsupportedSyntax";
    case DicomFailureKind::kUnsupportedPixels: return "kUnsupportedPixels";
    case DicomFailureKind::kDamagedData: return "kDamagedData";
    case DicomFailureKind::kIncompletePixelData: return "kIncompletePixelData";
    case DicomFailureKind::kTooLarge: return "kTooLarge";
    case DicomFailureKind::kCancelled: return "kCancelled";
    case DicomFailureKind::kDamagedFrame: return "kDamagedFrame";
  }
  return "?";
}

// Checks one file; returns what happened ("levels", "window", a failure kind, or "match") for
// the summary.
inline std::string CheckImageFile(const ImageExpectation& e) {
  DicomFailure why;
  const std::unique_ptr<DicomImage> image = DicomImage::Open(ReadFileBytes(e.path), &why, 2);
  if (!e.image) {
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(KindName(why.kind), e.failureKind) << why.text;
    EXPECT_FALSE(why.text.empty());
    if (!e.failureText.empty()) {
      EXPECT_EQ(why.text, e.failureText);
    }
    return image == nullptr && KindName(why.kind) == e.failureKind ? "match" : std::string("got ") + KindName(why.kind);
  }
  // ADD_FAILURE with a return, since gtest's ASSERT macros work only in functions returning void.
  if (image == nullptr) {
    ADD_FAILURE() << "refused: " << why.text;
    return std::string("refused: ") + why.text;
  }
  const DicomImageDescription& d = image->Description();
  EXPECT_EQ(d.frames, e.frames);
  EXPECT_EQ(d.showInverted, e.inverted);
  std::string outcome = "match";
  if (d.hasWindow != e.hasWindow || (e.hasWindow && (d.windowLow != e.windowLow || d.windowHigh != e.windowHigh))) {
    ADD_FAILURE() << "window " << d.windowLow << ".." << d.windowHigh << " (" << d.hasWindow << "), expected "
                  << e.windowLow << ".." << e.windowHigh << " (" << e.hasWindow << ")";
    outcome = "window differs";
  }
  std::vector<uint8_t> grays;
  // A curve must be present exactly when the record names a grays file; either mismatch is a
  // failure.
  if (image->WindowGrays(&grays) != !e.graysFile.empty()) {
    ADD_FAILURE() << (e.graysFile.empty() ? "a curve of grays for a straight window" : "no curve of grays");
    outcome = "grays differ";
  }
  const std::vector<uint8_t> expected = ReadFileBytes(e.levelsFile);
  const size_t pixels = size_t(d.rows) * d.columns;
  // Also keeps the indexing below within the buffer: one 64 x 64 frame needs 8192 bytes.
  if (expected.size() != pixels * 2 * d.frames) {
    ADD_FAILURE() << "expected " << expected.size() << " bytes of levels for " << d.frames << " frames of " << pixels;
    return "size differs";
  }
  for (uint32_t f = 0; f < d.frames; ++f) {
    std::vector<uint16_t> levels;
    // A frame that does not decode can still succeed here with placeholder levels, which are then
    // compared like any others.
    if (!image->FrameLevels(f, &levels, &why)) {
      ADD_FAILURE() << "frame " << f << ": " << why.text;
      return "frame refused";
    }
    size_t differing = 0, first = 0;
    int worst = 0;
    for (size_t i = 0; i < pixels; ++i) {
      // Pixel 3 of frame 1 at 64 x 64 starts at byte (4096 + 3) * 2 = 8198; bytes 34 12 (hex)
      // there give 0x1234.
      const size_t at = (f * pixels + i) * 2;
      const int want = expected[at] | expected[at + 1] << 8;
      const int gap = std::abs(int(levels[i]) - want);
      // The count rises only for gaps beyond the tolerance, and its first rise records the pixel.
      // With tolerance 1, gaps 0, 2, 3 give differing 2, first 1, worst 3.
      if (gap > e.tolerance && differing++ == 0) first = i;
      worst = std::max(worst, gap);
    }
    if (differing) {
      ADD_FAILURE() << "frame " << f << ": " << differing << " levels beyond " << e.tolerance << " (worst " << worst
                    << ", first at pixel " << first << ")";
      outcome = "levels differ";
    }
    if (f == 0 && !e.valuesFile.empty()) {
      const std::vector<uint8_t> values = ReadFileBytes(e.valuesFile);
      // One 8-byte double per pixel; a file of another size counts every pixel as wrong and the
      // loop never runs.
      size_t wrong = values.size() == pixels * 8 ? 0 : pixels;
      for (size_t i = 0; i < pixels && values.size() == pixels * 8; ++i) {
        double want;
        std::memcpy(&want, values.data() + i * 8, 8);
        // Compared exactly, without a tolerance.
        wrong += image->ModalityValue(levels[i]) != want;
      }
      if (wrong != 0) {
        ADD_FAILURE() << wrong << " modality values differ from pydicom's";
        outcome = "values differ";
      }
    }
    // With 65536 entries, every 16-bit level is a valid index into the curve.
    if (f == 0 && !e.graysFile.empty() && grays.size() == 65536) {
      // Rounding the same curve may differ by one where it lies halfway.
      const std::vector<uint8_t> wanted = ReadFileBytes(e.graysFile);
      size_t beyond = wanted.size() == pixels ? 0 : pixels;
      for (size_t i = 0; i < pixels && wanted.size() == pixels; ++i)
        beyond += std::abs(int(grays[levels[i]]) - int(wanted[i])) > 1;
      if (beyond != 0) {
        ADD_FAILURE() << beyond << " grays beyond one of pydicom's";
        outcome = "grays differ";
      }
    }
  }
  // A later difference replaces an earlier one in the tally, though each has already been reported
  // as a failure.
  return outcome;
}
