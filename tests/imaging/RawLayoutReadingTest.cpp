// RAW layouts through the format table: every sample type in both byte orders behind headers
// of several sizes and in several frames, each frame read back as its source's levels and
// values; layouts the file cannot hold refused by name; the sidecar of our export.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "Imaging.h"
#include "ImagingTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Copies every sample the store holds, a kept remainder included, and gives an empty vector for a
// store without pixels.
std::vector<uint16_t> Held(const RAWProcessor& store) {
  const uint16_t* p = store.GetPixels();
  return p ? std::vector<uint16_t>(p, p + store.GetPixelCount()) : std::vector<uint16_t>();
}

// Samples of a type as doubles, and their bytes in a byte order.
struct Samples {
  std::vector<double> values;
  std::string bytes;
};

// Records the value after its conversion to T, so a float sample is later compared with what the
// file really holds and not with the double it was rounded from. The bytes are copied in the
// machine's order, taken to be little-endian, and reversed for the other.
template <typename T>
void Append(Samples* out, double value, bool bigEndian) {
  const T stored = static_cast<T>(value);
  char raw[sizeof(T)];
  std::memcpy(raw, &stored, sizeof(T));
  if (bigEndian) std::reverse(raw, raw + sizeof(T));
  out->bytes.append(raw, sizeof(T));
  out->values.push_back(static_cast<double>(stored));
}

// count samples of the type spread over most of its range (floats: a smooth field plus
// noise, with a NaN and an infinity among them when withNonFinite).
Samples MakeSamples(SampleType type, size_t count, bool bigEndian, unsigned seed,
                    bool withNonFinite) {
  // A fixed seed makes the same samples on each run, and other seeds make frames that differ from
  // each other.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Samples out;
  for (size_t i = 0; i < count; ++i) {
    const double u = unit(random);
    switch (type) {
      // The random number stays below 1, so the highest result is 255, and the cast to the type
      // never overflows. The other integer cases keep inside their types in the same way.
      case SampleType::U8: Append<uint8_t>(&out, std::floor(u * 256), bigEndian); break;
      case SampleType::U16: Append<uint16_t>(&out, std::floor(u * 65536), bigEndian); break;
      // From -3000 to 2999: negative values, but a range that fits 16-bit levels without dropping
      // bits.
      case SampleType::I16: Append<int16_t>(&out, std::floor(u * 6000) - 3000, bigEndian); break;
      // Up to 4e9, which 32 bits just hold. Such a range has to drop 16 bits to fit the levels:
      // 4e9 / 65536 is about 61035, while 4e9 / 32768 would be about 122070.
      case SampleType::U32: Append<uint32_t>(&out, std::floor(u * 4e9), bigEndian); break;
      case SampleType::I32: Append<int32_t>(&out, std::floor(u * 2e6) - 1e6, bigEndian); break;
      case SampleType::F32: {
        double v = std::sin(i * 0.01) * 40.0 + u - 0.5;
        // Two samples that are not finite here, but one in the F64 case, so both the plural and
        // the singular form of the note get tested.
        if (withNonFinite && i == 3) v = std::numeric_limits<double>::quiet_NaN();
        if (withNonFinite && i == 7) v = -std::numeric_limits<double>::infinity();
        Append<float>(&out, v, bigEndian);
        break;
      }
      case SampleType::F64: {
        double v = std::cos(i * 0.02) * 1e-3 + u * 1e-5;
        if (withNonFinite && i == 5) v = std::numeric_limits<double>::infinity();
        Append<double>(&out, v, bigEndian);
        break;
      }
    }
  }
  return out;
}

// count samples of the type's lowest value, which would move the levels of any image they
// were part of.
Samples LowestSamples(SampleType type, size_t count, bool bigEndian) {
  // For the signed and float types these values lie far below anything MakeSamples gives, so
  // including a single one in the range would shift every level.
  Samples out;
  for (size_t i = 0; i < count; ++i) {
    switch (type) {
      case SampleType::U8: Append<uint8_t>(&out, 0, bigEndian); break;
      case SampleType::U16: Append<uint16_t>(&out, 0, bigEndian); break;
      case SampleType::I16: Append<int16_t>(&out, -32768, bigEndian); break;
      case SampleType::U32: Append<uint32_t>(&out, 0, bigEndian); break;
      case SampleType::I32: Append<int32_t>(&out, -2147483648.0, bigEndian); break;
      case SampleType::F32: Append<float>(&out, -3e38, bigEndian); break;
      case SampleType::F64: Append<double>(&out, -1e300, bigEndian); break;
    }
  }
  return out;
}

bool IsFloat(SampleType type) { return type == SampleType::F32 || type == SampleType::F64; }

// Checks that the levels of one frame stand for its source values as the level rule says,
// over the range lowest..highest of the whole image.
void ExpectLevelsStandFor(const std::vector<uint16_t>& levels, const std::vector<double>& values,
                          SampleType type, const LevelMeaning& meaning, double lowest,
                          double highest) {
  // This ends the helper alone, not the test that called it, and it keeps the loop below within
  // both vectors.
  ASSERT_EQ(levels.size(), values.size());
  // Mismatches are counted and reported once, since an expectation per sample could print hundreds
  // of failures for one bad frame.
  size_t wrong = 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    const double v = values[i];
    // For integers a level covers a run of samples. With a lowest sample of -1000000 and a scale
    // of 32, the sample -999970 gets level 0, is shown as -1000000, and passes because it is below
    // -999968.
    const double shown = meaning.Value(levels[i]);
    if (!std::isfinite(v)) {
      wrong += levels[i] != 0;
    } else if (IsFloat(type)) {
      // Floats are rounded to the nearest level, so they may be off by half a step at most. The
      // two small terms allow for rounding in the arithmetic itself.
      wrong += std::fabs(shown - v) > meaning.scale * 0.5 * (1 + 1e-9) + 1e-12 * std::fabs(v);
    } else {
      // Integer samples: the level's value is the sample with the dropped bits cleared.
      wrong += !(shown <= v && v < shown + meaning.scale);
    }
  }
  EXPECT_EQ(wrong, 0u);
  if (IsFloat(type)) {
    // The finite range of the whole image is stretched over all levels, with the lowest value at 0
    // and the highest at 65535. The 1e-300 keeps the tolerance above zero if the highest value is
    // 0.
    EXPECT_DOUBLE_EQ(meaning.offset, lowest);
    EXPECT_NEAR(meaning.Value(65535), highest, 1e-12 * std::fabs(highest) + 1e-300);
  } else if (lowest >= 0 && highest <= 65535) {
    // Samples that already fit 16 unsigned bits are not stretched or moved, even if they use a
    // small part of the range: a byte of 200 is level 200.
    EXPECT_TRUE(meaning.LevelIsValue());
  } else {
    // The lowest sample is level 0, and the shift is the smallest that fits the range.
    EXPECT_EQ(meaning.offset, lowest);
    // The range must fit at this scale and must not fit at half of it. For a range of 2e6 that
    // means 32: 2e6 / 32 = 62500 fits, 2e6 / 16 = 125000 does not. A scale of 1 has no smaller
    // step to try.
    EXPECT_LE((highest - lowest) / meaning.scale, 65535.0);
    if (meaning.scale > 1) {
      EXPECT_GT((highest - lowest) / (meaning.scale / 2), 65535.0);
    }
  }
}

TEST(RawLayoutReading, EveryTypeOrderHeaderAndFrameCountReadsBackItsSource) {
  // Two different odd numbers, so a swapped width and height or an assumed row alignment would
  // give wrong samples. A frame has 851 samples.
  constexpr uint32_t kWidth = 37, kHeight = 23;
  constexpr size_t kFrameSamples = size_t(kWidth) * kHeight;
  // Has to stay below the 851 samples of a frame, or a frame count of 0 would find one more frame
  // than expected.
  constexpr size_t kLeftOver = 5;
  const SampleType types[] = {SampleType::U8,  SampleType::U16, SampleType::I16, SampleType::U32,
                              SampleType::I32, SampleType::F32, SampleType::F64};
  ScratchFolder folder;
  for (const SampleType type : types) {
    for (const bool big : {false, true}) {
      // The header of 1001 bytes puts samples of two or more bytes at odd places in the file.
      for (const uint64_t header : {0, 512, 1001}) {
        for (const uint32_t frames : {1u, 3u, 0u}) {
          // A frame count of 0 asks for as many whole frames as the file holds, here two.
          const uint32_t stored = frames == 0 ? 2 : frames;
          SCOPED_TRACE(std::string(SampleTypeName(type)) + (big ? " big" : " little") +
                       " header " + std::to_string(header) + " frames " +
                       std::to_string(frames));
          // The header is not zero, so a read that starts too early picks up values that do not
          // belong to the image.
          std::string bytes(header, '\x5A');
          std::vector<std::vector<double>> values;
          // One range for all frames together, because a level must stand for the same value in
          // each of them.
          double lowest = INFINITY, highest = -INFINITY;
          uint64_t nonFinite = 0;
          for (uint32_t k = 0; k < stored; ++k) {
            // Each frame has its own seed, so reading the wrong one is noticed. The values that
            // are not finite go into the second frame, so images of one frame have none.
            const Samples frame = MakeSamples(type, kFrameSamples, big, 11 * k + 3, k == 1);
            bytes += frame.bytes;
            values.push_back(frame.values);
            for (const double v : frame.values) {
              // Counted for the note but kept out of the range: an infinity would leave no usable
              // scale.
              nonFinite += !std::isfinite(v);
              if (!std::isfinite(v)) continue;
              lowest = std::min(lowest, v);
              highest = std::max(highest, v);
            }
          }
          // Samples after the last whole frame, which take no part in the levels, and the
          // bytes of a sample cut short.
          bytes += LowestSamples(type, kLeftOver, big).bytes;
          // One byte less than a sample, so none for U8 and seven for F64. The count of samples
          // left over has to stay at five.
          bytes += std::string(SampleBytes(type) - 1, '!');
          const std::string path = folder.File("layout.raw");
          WriteText(path, bytes);

          OpenOptions options;
          options.raw.width = kWidth;
          options.raw.height = kHeight;
          options.raw.offset = header;
          options.raw.sample = type;
          options.raw.bigEndian = big;
          options.raw.frames = frames;
          LoadResult result;
          const std::unique_ptr<ImageSource> source = OpenImage(path, options, &result);
          ASSERT_NE(source, nullptr) << LoadFailureText(result);
          EXPECT_STREQ(source->Format().name, "raw");
          EXPECT_EQ(source->width(), kWidth);
          EXPECT_EQ(source->height(), kHeight);
          ASSERT_EQ(source->frames(), stored);
          const ImageFacts facts = source->Facts();
          EXPECT_EQ(facts.sample, type);
          EXPECT_EQ(facts.bigEndian, big);
          EXPECT_EQ(facts.offset, header);
          EXPECT_EQ(facts.samplesLeftOver, kLeftOver);
          // With a width given, a frame is exactly width times height samples, so the rest is
          // reported but not put into the store.
          EXPECT_FALSE(facts.remainderKept);
          EXPECT_EQ(facts.nonFiniteSamples, nonFinite);
          // Checks the test's own data: without this, a generator that stopped making such samples
          // would leave the note untested.
          EXPECT_EQ(nonFinite != 0, IsFloat(type) && stored > 1);
          const std::string notes = source->Notes();
          const std::string counted =
              std::to_string(nonFinite) + (nonFinite == 1 ? " sample is" : " samples are") +
              " not finite (NaN or infinite): shown at level 0.\n";
          // When there are none, the text built above starts with "0 samples are" and must not
          // appear in the notes.
          EXPECT_EQ(notes.find(counted) != std::string::npos, nonFinite != 0) << notes;
          EXPECT_NE(notes.find("5 samples after the last whole frame are not shown.\n"),
                    std::string::npos) << notes;
          EXPECT_EQ(notes.find("Page Down") != std::string::npos, stored > 1) << notes;

          // Taken before any frame is loaded, so the range of the whole image has to be known once
          // the file is open.
          const LevelMeaning meaning = source->Meaning();
          // Frames in any order: each is read at its own place in the file.
          for (uint32_t k = stored; k-- > 0;) {
            SCOPED_TRACE("frame " + std::to_string(k));
            RAWProcessor store;
            const LoadResult loaded = source->LoadFrame(k, store, nullptr);
            ASSERT_TRUE(loaded.ok()) << LoadFailureText(loaded);
            EXPECT_EQ(store.width, kWidth);
            EXPECT_EQ(store.height, kHeight);
            ExpectLevelsStandFor(Held(store), values[k], type, meaning, lowest, highest);
          }
          RAWProcessor store;
          // Frames are numbered from 0 in the call and from 1 in the text: with three frames,
          // asking for frame 3 says there is no frame 4.
          EXPECT_EQ(LoadFailureText(source->LoadFrame(stored, store, nullptr)),
                    "has no frame " + std::to_string(stored + 1) + ": it has " +
                        std::to_string(stored));
        }
      }
    }
  }
}

// Without a width the height field's rule holds for every type: the remainder after the last
// whole row stays in the store; with frames the width follows from them.
TEST(RawLayoutReading, WithoutAWidthTheHeightDecides) {
  ScratchFolder folder;
  // 127 samples. Over 10 rows that is a width of 12 with 7 left over; over 3 frames of 10 rows it
  // is 127 / 30 = 4, again with 7 left over.
  const Samples samples = MakeSamples(SampleType::I16, 3 * 10 * 4 + 7, false, 5, false);
  WriteText(folder.File("signed.raw"), std::string(6, '\0') + samples.bytes);
  OpenOptions options;
  options.raw.height = 10;
  options.raw.offset = 6;
  options.raw.sample = SampleType::I16;
  LoadResult result;
  std::unique_ptr<ImageSource> source = OpenImage(folder.File("signed.raw"), options, &result);
  ASSERT_NE(source, nullptr) << LoadFailureText(result);
  EXPECT_EQ(source->width(), 12u);
  EXPECT_EQ(source->frames(), 1u);
  EXPECT_EQ(source->Facts().samplesLeftOver, 7u);
  EXPECT_TRUE(source->Facts().remainderKept);
  EXPECT_EQ(source->Notes(), "7 samples after the last whole row are not shown.\n");
  RAWProcessor store;
  ASSERT_TRUE(source->LoadFrame(0, store, nullptr).ok());
  // All 127 samples, not just the 120 of the 12 x 10 image.
  EXPECT_EQ(store.GetPixelCount(), samples.values.size());
  const LevelMeaning meaning = source->Meaning();
  // The values match exactly because the range is below 6000: the scale is 1 and no bits are
  // dropped.
  for (size_t i = 0; i < samples.values.size(); ++i)
    ASSERT_EQ(meaning.Value(store.GetPixels()[i]), samples.values[i]) << i;

  options.raw.frames = 3;
  source = OpenImage(folder.File("signed.raw"), options, &result);
  ASSERT_NE(source, nullptr) << LoadFailureText(result);
  EXPECT_EQ(source->width(), 4u);
  EXPECT_EQ(source->frames(), 3u);
  EXPECT_EQ(source->Facts().samplesLeftOver, 7u);
  EXPECT_FALSE(source->Facts().remainderKept);
  ASSERT_TRUE(source->LoadFrame(2, store, nullptr).ok());
  // Once frames are asked for, a load gives one frame of 4 x 10 and no remainder, unlike the
  // single image above.
  EXPECT_EQ(store.GetPixelCount(), 40u);
  // The third frame starts at sample 2 * 40 = 80. The meaning still comes from the first opening,
  // so both openings must find the same lowest sample.
  EXPECT_EQ(meaning.Value(store.GetPixels()[0]), samples.values[80]);
}

TEST(RawLayoutReading, ALayoutTheFileCannotHoldIsRefusedByName) {
  ScratchFolder folder;
  const std::string path = folder.File("short.raw");
  WriteText(path, "");
  fs::resize_file(path, 3000000);  // sparse
  const std::string small = folder.File("small.raw");
  WriteText(small, std::string(100, '\1'));
  // The needs are counted in bytes: 1000 * 1000 * 2 frames * 2 bytes + 512 = 4000512. A frame
  // count of 0 still needs one whole frame. 65536 x 65536 is one sample over the limit, and the
  // largest case exceeds 64 bits, so its need must be caught before it wraps round to a small
  // number. In the small file, 50 samples cannot fill 3 frames of 20 rows.
  const struct {
    std::string path;
    RawLayout layout;
    const char* text;
  } cases[] = {
      {path, LayoutOf(1000, 1000, SampleType::U16, false, 512, 2),
       "is smaller than its layout: 1000 x 1000 x 2 frames of u16 after 512 header bytes need "
       "4000512 bytes, the file has 3000000"},
      {path, LayoutOf(1000, 1000, SampleType::F64, false, 0, 1),
       "is smaller than its layout: 1000 x 1000 of f64 need 8000000 bytes, the file has 3000000"},
      {path, LayoutOf(1000, 1000, SampleType::F32, false, 0, 0),
       "is smaller than its layout: 1000 x 1000 of f32 need 4000000 bytes, the file has 3000000"},
      {path, LayoutOf(65536, 65536, SampleType::U8, false, 0, 1),
       "has frames of 65536 x 65536 samples, more than an image holds (4294967295)"},
      {path, LayoutOf(65535, 65535, SampleType::F64, false, 16, 4294967295u),
       "is smaller than its layout: 65535 x 65535 x 4294967295 frames of f64 after 16 header "
       "bytes need more than 18446744073709551615 bytes, the file has 3000000"},
      {small, LayoutOf(0, 10, SampleType::U16, false, 100, 1),
       "holds no sample after its 100 header bytes: the file has 100"},
      {small, LayoutOf(0, 10, SampleType::U16, false, 99, 1), "holds no whole row"},
      {small, LayoutOf(0, 20, SampleType::U16, false, 0, 3), "holds no whole row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    OpenOptions options;
    options.raw = c.layout;
    LoadResult result;
    EXPECT_EQ(OpenImage(c.path, options, &result), nullptr);
    EXPECT_EQ(LoadFailureText(result), c.text);
  }
}

TEST(RawLayoutReading, ACancelEndsTheScanAndTheRead) {
  ScratchFolder folder;
  WriteText(folder.File("float.raw"), MakeSamples(SampleType::F32, 4000, false, 1, false).bytes);
  TaskProgress cancelled;
  // Cancelled before the open, so the scan for the range of the float samples has to notice it
  // without help from a second thread.
  cancelled.Cancel();
  OpenOptions options;
  options.raw.height = 40;
  options.raw.sample = SampleType::F32;
  options.progress = &cancelled;
  LoadResult result;
  EXPECT_EQ(OpenImage(folder.File("float.raw"), options, &result), nullptr);
  EXPECT_EQ(result.reason, LoadReason::Cancelled);

  TaskProgress progress;
  options.progress = &progress;
  const std::unique_ptr<ImageSource> source = OpenImage(folder.File("float.raw"), options, &result);
  ASSERT_NE(source, nullptr);
  // The scan runs during the open, so the progress is complete before any frame is loaded.
  EXPECT_EQ(progress.Permille(), 1000u);
  RAWProcessor store;
  // The read follows the progress passed to it, not the one given at the open. That way an image
  // that opened well can still have a load cancelled, and the store stays empty.
  EXPECT_EQ(source->LoadFrame(0, store, &cancelled).reason, LoadReason::Cancelled);
  EXPECT_EQ(store.GetPixelCount(), 0u);
}

// Our export's sidecar gives the size a RAW file reopens at, whatever the options ask.
TEST(RawLayoutReading, TheSidecarOfOurExportGivesTheSize) {
  ScratchFolder folder;
  RAWProcessor source;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 300 * 200; ++i) {
    bytes.push_back(static_cast<uint8_t>(i * 7));
    bytes.push_back(static_cast<uint8_t>(i >> 8));
  }
  // 120000 bytes are 60000 samples, which makes 300 columns for the 200 rows.
  ASSERT_TRUE(source.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 200));
  // The ampersand and the quotes have to be escaped in the XML sidecar and read back before the
  // name in it can match the file.
  const std::string path = folder.File("half & \"whole\".raw");
  ASSERT_EQ(ExportRaw(source, 150, 100, 1, false, path, nullptr), RawExportOutcome::Written);
  RAWProcessor exported;
  // A plain import of the exported pixels, 150 x 100, serves as the reference for what the
  // reopened file must show.
  ASSERT_TRUE(ImportRaw(path, RawImportOptions{100}, exported).ok());

  // Height, type and offset all contradict the export, so a reopened image of the right size can
  // have it from the sidecar alone.
  OpenOptions options;
  options.raw.height = 7;
  options.raw.sample = SampleType::F32;
  options.raw.offset = 12;
  LoadResult result;
  std::unique_ptr<ImageSource> reopened = OpenImage(path, options, &result);
  ASSERT_NE(reopened, nullptr) << LoadFailureText(result);
  EXPECT_EQ(reopened->width(), 150u);
  EXPECT_EQ(reopened->height(), 100u);
  EXPECT_TRUE(reopened->Facts().fromSidecar);
  EXPECT_EQ(reopened->Facts().sample, SampleType::U16);
  EXPECT_EQ(reopened->Facts().offset, 0u);
  EXPECT_EQ(reopened->Notes(), "Size from the sidecar half & \"whole\".raw.xml: 150 x 100.\n");
  RAWProcessor store;
  ASSERT_TRUE(reopened->LoadFrame(0, store, nullptr).ok());
  EXPECT_EQ(Held(store), Held(exported));

  // A sidecar of another file, of another size, damaged or too large is not this file's.
  const std::string sidecar = ReadText(path + ".xml");
  // Starts from the intact sidecar each time, so a variant has one fault. The text searched for
  // must be present: otherwise the position is out of range and replace throws.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = sidecar;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // In turn: another file's name, a width whose 151 x 100 samples need 30200 bytes and not 30000,
  // a letter O in the number, a width of 0, an unknown entity, a text cut off before the size, and
  // an intact one with 20000 spaces added.
  for (const std::string& other :
       {replaced("half &amp;", "halve &amp;"), replaced("scaled width=\"150\"", "scaled width=\"151\""),
        replaced("scaled width=\"150\"", "scaled width=\"15O\""),
        replaced("scaled width=\"150\"", "scaled width=\"0\""), replaced("&quot;", "&bogus;"),
        sidecar.substr(0, sidecar.find("<scaled")), sidecar + std::string(20000, ' ')}) {
    WriteText(path + ".xml", other);
    reopened = OpenImage(path, options, &result);
    ASSERT_NE(reopened, nullptr) << LoadFailureText(result);
    EXPECT_FALSE(reopened->Facts().fromSidecar) << other;
    EXPECT_EQ(reopened->height(), 7u);
    // With the sidecar turned down the options count again: 30000 - 12 = 29988 bytes are 7497
    // floats, and 7 rows of them are 1071 wide.
    EXPECT_EQ(reopened->width(), (30000u - 12) / 4 / 7);
    EXPECT_EQ(reopened->Notes().find("sidecar"), std::string::npos);
  }
}

}  // namespace
