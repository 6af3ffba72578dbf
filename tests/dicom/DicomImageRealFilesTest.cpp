// Every file of pydicom's test data (test_files and dicomdirtests) through DicomImage: either the
// levels and window that pydicom's pixel_array gives by the level rule (image_expectations.py
// works them out at test time), or the failure that file must report.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "ImageExpectations.h"

namespace {

TEST(DicomImageRealFiles, MatchPydicom) {
  const std::string dir = std::string(QUORVEL_BINARY_DIR) + "/dicom_image_files";
  const std::vector<ImageExpectation> files = LoadImageExpectations(dir, "");
  ASSERT_GT(files.size(), 150u) << "no expectations: are python3-pydicom and libgdcm-tools installed?";
  std::map<std::string, int> outcomes;
  int images = 0, decoded = 0;
  for (const ImageExpectation& e : files) {
    SCOPED_TRACE(e.path);
    const std::string outcome = CheckImageFile(e);
    outcomes[(e.image ? "image: " : e.failureKind + ": ") + outcome]++;
    if (e.image) {
      ++images;
      if (outcome == "match") ++decoded;
    }
  }
  std::printf("pydicom files: %zu, %d with a reference image, %d decoded to the reference levels\n", files.size(),
              images, decoded);
  for (const auto& [outcome, count] : outcomes) std::printf("  %4d  %s\n", count, outcome.c_str());
}

}  // namespace
