// The decoder fuzzer's regression inputs (tests/fuzz/decoder_regressions), each run once through
// its decoder: every one must be decoded or refused with a reason, and soon, since some once
// kept a codec busy for seconds on a few bytes. Those that must be refused are named with the
// cause their refusal gives.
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
  const std::map<std::string, std::string> refusals = {
      {"jpegls_scan_without_end_marker", "JPEG-LS data has no end-of-image marker"},
  };
  size_t seen = 0, refusalsSeen = 0;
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
    const auto refusal = refusals.find(name);
    if (refusal != refusals.end()) {
      ++refusalsSeen;
      EXPECT_FALSE(decoded);
      EXPECT_EQ(why, refusal->second);
    } else if (!decoded) {
      EXPECT_FALSE(why.empty());
    }
  }
  EXPECT_GE(seen, refusals.size());
  EXPECT_EQ(refusalsSeen, refusals.size()) << "a file named here is missing from " << kFolder;
}

}  // namespace
