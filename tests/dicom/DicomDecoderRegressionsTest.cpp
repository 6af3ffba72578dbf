// The decoder fuzzer's regression inputs (tests/fuzz/decoder_regressions), each run once through
// its decoder: every one must be decoded or refused with a reason, and soon, since some once
// kept a codec busy for seconds on a few kilobytes or brought it down. Those named here must
// give the outcome named: the cause of their refusal, or a decoded frame.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../support/DecoderInput.h"
#include "ImageExpectations.h"

namespace {

const std::string kFolder = std::string(QUORVEL_SOURCE_DIR) + "/tests/fuzz/decoder_regressions/";

// A frame of these few bytes takes milliseconds; a codec that loops takes many seconds (and
// the sanitizer build on a busy machine still far less than this).
constexpr double kBoundSeconds = 5.0;

TEST(DicomDecoderRegressions, RefusedOrDecodedSoon) {
  const std::string kDecoded = "decoded";
  const std::map<std::string, std::string> outcomes = {
      // The scan ends in a run of zero bits at the end of the data.
      {"jpegls_scan_without_end_marker", "JPEG-LS data has no end-of-image marker"},
      // 256 tiles of 65535 layers each in 6 KB, declared by the main header or by every tile's.
      {"jpeg2000_tiles_of_65535_layers", "JPEG 2000 data declares more packets than it has bytes"},
      {"jpeg2000_tile_headers_of_65535_layers", "JPEG 2000 data declares more packets than it has bytes"},
      // The main header's 65535 layers, but every tile's own header says 1.
      {"jpeg2000_tile_headers_of_one_layer", kDecoded},
      // A last tile-part (running to the end) whose end-of-codestream marker lies inside its header.
      {"jpeg2000_tile_part_ending_inside_its_header", "JPEG 2000 data has a tile-part without a start of data"},
      // A comment after the scan whose length runs past the end, which GDCM's IJG source
      // would wait on for ever.
      {"jpeg_comment_running_past_the_end", "JPEG data has a marker segment that runs past the end of the data"},
      // Three components with the Adobe transform of four, which GDCM's IJG build aborts on.
      {"jpeg_adobe_transform_of_four_components", "JPEG data names an unknown Adobe colour transform"},
      // A 16 x 16 frame of 8-bit samples whose raw Deflate stream inflates to 4 MiB of zeros.
      {"deflate_frame_bomb", "the deflated frame inflates to more than the frame's 256 bytes"},
  };
  size_t seen = 0, named = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kFolder)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string());
    DecoderInput in;
    ASSERT_TRUE(ReadDecoderInput(bytes.data(), bytes.size(), &in));
    DecodedFrame frame;
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    const bool decoded = in.decoder->decode(in.input, in.layout, &frame, &why);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), kBoundSeconds);
    ++seen;
    const auto outcome = outcomes.find(name);
    if (outcome != outcomes.end()) {
      ++named;
      EXPECT_EQ(decoded ? kDecoded : why, outcome->second);
    } else if (!decoded) {
      EXPECT_FALSE(why.empty());
    }
  }
  EXPECT_GE(seen, outcomes.size());
  EXPECT_EQ(named, outcomes.size()) << "a file named here is missing from " << kFolder;
}

}  // namespace
