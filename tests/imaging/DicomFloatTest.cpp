// DICOM Float Pixel Data and Double Float Pixel Data through the format table: files pydicom
// writes at test time (tests/dicom/float_expectations.py), each frame's levels standing for
// the values pydicom's pixel_array gives, non-finite samples at level 0 and counted, and the
// file's window on the levels its values map to.
#include <cmath>
#include <cstring>
#include <sstream>

#include "../support/ExpectationScript.h"
#include "Imaging.h"
#include "ImagingTestSupport.h"

namespace {

// What the script says about one file. It is built up over several script lines, so it is complete
// only once the "end" line has been read.
struct FloatCase {
  std::string path;
  std::string sample;
  uint32_t frames = 0, rows = 0, columns = 0;
  bool bigEndian = false;
  std::vector<double> values;  // every frame's, row by row
  // While this is false, centre and width hold no window and must not be compared.
  bool windowed = false;
  double centre = 0, width = 0;
};

// Collects the script's output into one case per file: "file" starts a case, "values" and "window"
// add to it, and "end" appends a copy to the result.
std::vector<FloatCase> Cases(const std::string& dir) {
  std::vector<FloatCase> cases;
  FloatCase c;
  const bool ran = ReadExpectationLines("float_expectations.py", dir, "",
                                        [&](const std::string& key, std::istringstream& words) {
    if (key == "file") {
      // Starts from defaults, so that values or a window of the previous file cannot carry over.
      c = FloatCase();
      int big = 0;
      words >> c.path >> c.sample >> c.frames >> c.rows >> c.columns >> big;
      c.bigEndian = big != 0;
    } else if (key == "values") {
      std::string path;
      words >> path;
      const std::string bytes = ReadText(path);
      // The file is taken as raw doubles in this machine's byte order; bytes short of a whole
      // double at the end are dropped.
      c.values.resize(bytes.size() / sizeof(double));
      std::memcpy(c.values.data(), bytes.data(), c.values.size() * sizeof(double));
    } else if (key == "window") {
      // Read as text because "-" stands for no window, which extraction into a double would
      // reject.
      std::string centre, width;
      words >> centre >> width;
      c.windowed = centre != "-";
      if (c.windowed) {
        c.centre = std::stod(centre);
        c.width = std::stod(width);
      }
    } else if (key == "end") {
      cases.push_back(c);
    }
  });
  // Not an ASSERT, which needs a function returning void.
  EXPECT_TRUE(ran);
  return cases;
}

TEST(DicomFloatPixelData, LevelsStandForTheValuesPydicomReads) {
  ScratchFolder folder;
  const std::vector<FloatCase> cases = Cases(folder.path());
  ASSERT_EQ(cases.size(), 4u);
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.path);
    LoadResult result;
    const std::unique_ptr<ImageSource> source = OpenImage(c.path, OpenOptions(), &result);
    ASSERT_NE(source, nullptr) << LoadFailureText(result);
    EXPECT_STREQ(source->Format().name, "dicom");
    ASSERT_EQ(source->frames(), c.frames);
    EXPECT_EQ(source->width(), c.columns);
    EXPECT_EQ(source->height(), c.rows);
    // The frame loop below indexes values by frame and position, so a wrong count has to stop the
    // test here.
    ASSERT_EQ(c.values.size(), size_t(c.frames) * c.rows * c.columns);

    // Reversed infinities, so that the first finite sample replaces both.
    double low = INFINITY, high = -INFINITY;
    uint64_t nonFinite = 0;
    for (const double v : c.values) {
      if (!std::isfinite(v)) {
        ++nonFinite;
        continue;
      }
      low = std::min(low, v);
      high = std::max(high, v);
    }
    const ImageFacts facts = source->Facts();
    EXPECT_STREQ(SampleTypeName(facts.sample), c.sample.c_str());
    EXPECT_EQ(facts.bigEndian, c.bigEndian);
    EXPECT_EQ(facts.nonFiniteSamples, nonFinite);
    EXPECT_EQ(source->Notes().find(" not finite (NaN or infinite): shown at level 0.\n") !=
                  std::string::npos,
              nonFinite != 0);

    // The finite range is spread over every level.
    const LevelMeaning meaning = source->Meaning();
    EXPECT_DOUBLE_EQ(meaning.Value(0), low);
    EXPECT_NEAR(meaning.Value(65535), high, 1e-9 * std::fabs(high));
    const size_t frameSize = size_t(c.rows) * c.columns;
    for (uint32_t k = 0; k < c.frames; ++k) {
      RAWProcessor store;
      const LoadResult loaded = source->LoadFrame(k, store, nullptr);
      ASSERT_TRUE(loaded.ok()) << LoadFailureText(loaded);
      ASSERT_EQ(store.GetPixelCount(), frameSize);
      size_t wrong = 0;
      for (size_t i = 0; i < frameSize; ++i) {
        const double v = c.values[k * frameSize + i];
        const uint16_t level = store.GetPixels()[i];
        // Rounding to the nearest level is off by at most half a step. With a scale of 2 from 0,
        // the value 5 lies between level 2 (4) and level 3 (6), an error of 1. The tiny extra
        // terms allow for floating-point error.
        wrong += std::isfinite(v) ? std::fabs(meaning.Value(level) - v) >
                                        meaning.scale * 0.5 * (1 + 1e-9) + 1e-12 * std::fabs(v)
                                  : level != 0;
      }
      EXPECT_EQ(wrong, 0u) << "frame " << k;
    }

    // The file's window, or every level: ends within half a level of the window's values.
    const ImageView view = source->View();
    EXPECT_TRUE(view.windowed);
    if (c.windowed) {
      // The expected ends are cut to the finite range: centre 40 and width 400 give -160 to 240,
      // but if the lowest value is 0 the low end is 0.
      EXPECT_NEAR(meaning.Value(view.window.low), std::max(low, c.centre - c.width / 2),
                  meaning.scale * 0.5 * (1 + 1e-9));
      EXPECT_NEAR(meaning.Value(view.window.high), std::min(high, c.centre + c.width / 2),
                  meaning.scale * 0.5 * (1 + 1e-9));
    } else {
      EXPECT_EQ(view.window.low, 0);
      EXPECT_EQ(view.window.high, 65535);
    }
  }
}

}  // namespace
