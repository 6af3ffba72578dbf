// Samples of every type to levels: the range, the mapping and the levels, with the value each
// level stands for.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Imaging.h"

namespace {

// The bytes of values stored as T, in the byte order.
template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& values, bool bigEndian) {
  // The copy keeps the host's byte order, so the little-endian case relies on a little-endian
  // host. Reversing each element then gives big-endian; one-byte types come out unchanged.
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  if (bigEndian) {
    for (size_t i = 0; i < bytes.size(); i += sizeof(T))
      std::reverse(bytes.begin() + i, bytes.begin() + i + sizeof(T));
  }
  return bytes;
}

// The three vectors run in parallel, one entry a sample, and the loops below take their count from
// levels.
struct Case {
  const char* name;
  SampleType type;
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> levels;
  std::vector<double> values;  // what each level stands for (NaN: not checked)
  uint64_t nonFinite;
};

TEST(SampleLevels, EveryTypeInBothByteOrders) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const bool big : {false, true}) {
    // Signed 16-bit data shifts by its lowest value: with -32768 lowest, -1024 becomes 31744. Wide
    // integers lose just enough low bits to fit: a span of 4 * 65535 drops two, so 100003 shares
    // level 0 with 100000, and -70000..70000 ends at 140000 / 4 = 35000. Floats stretch over
    // 0..65535: 0.0 in -1.5..1.5 falls on 32767.5, rounds to 32768 and reads back as 0.0000228885.
    // Non-finite samples are counted and become level 0.
    const Case cases[] = {
        {"u8 are their own levels", SampleType::U8, Bytes<uint8_t>({0, 7, 255}, big),
         {0, 7, 255}, {0, 7, 255}, 0},
        {"u16 are their own levels", SampleType::U16, Bytes<uint16_t>({1, 4000, 65535}, big),
         {1, 4000, 65535}, {1, 4000, 65535}, 0},
        {"i16 within 0..65535 stay", SampleType::I16, Bytes<int16_t>({0, 5, 32767}, big),
         {0, 5, 32767}, {0, 5, 32767}, 0},
        {"i16 below 0 shift by the lowest", SampleType::I16,
         Bytes<int16_t>({-1024, 0, 3071, -32768}, big), {31744, 32768, 35839, 0},
         {-1024, 0, 3071, -32768}, 0},
        {"u32 within 16 bits stay", SampleType::U32, Bytes<uint32_t>({3, 65535}, big),
         {3, 65535}, {3, 65535}, 0},
        {"u32 beyond 16 bits drop low bits", SampleType::U32,
         Bytes<uint32_t>({100000, 100000 + 4 * 65535, 100003}, big), {0, 65535, 0},
         {100000, 100000 + 4 * 65535, 100000}, 0},
        {"i32 spanning the sign", SampleType::I32, Bytes<int32_t>({-70000, 70000, 0}, big),
         {0, 35000, 17500}, {-70000, 70000, 0}, 0},
        {"f32 spread over every level", SampleType::F32,
         Bytes<float>({-1.5f, 0.0f, 1.5f, std::nanf(""), inf}, big), {0, 32768, 65535, 0, 0},
         {-1.5, 0.0000228885, 1.5, nan, nan}, 2},
        {"f64 of one value", SampleType::F64, Bytes<double>({2.25, 2.25}, big), {0, 0},
         {2.25, 2.25}, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
      const size_t count = c.levels.size();
      ASSERT_EQ(c.bytes.size(), count * SampleBytes(c.type));
      // The scan has to come first, since the mapping is built from the range it finds.
      const SampleRange range = ScanSamples(c.bytes.data(), count, c.type, big);
      EXPECT_EQ(c.nonFinite, range.nonFinite);
      const LevelMapping mapping = MappingFor(c.type, range);
      // The filler is no expected level, so a sample the conversion skips shows up as a mismatch.
      std::vector<uint16_t> levels(count, 0xABCD);
      SamplesToLevels(c.bytes.data(), count, c.type, big, mapping, levels.data());
      EXPECT_EQ(c.levels, levels);
      const LevelMeaning meaning = mapping.Meaning();
      for (size_t i = 0; i < count; ++i) {
        if (std::isnan(c.values[i])) continue;
        // The tolerance grows with the value but never falls below 1e-6, which keeps the
        // comparison meaningful near zero.
        EXPECT_NEAR(c.values[i], meaning.Value(levels[i]), 1e-6 * (1 + std::fabs(c.values[i])))
            << i;
      }
    }
  }
}

TEST(SampleLevels, TwoByteSamplesConvertInPlaceOnAnyTeam) {
  // The odd count cannot be shared evenly among four threads, which exercises uneven pieces.
  std::vector<int16_t> values(100003);
  // 7919 shares no factor with 60000, so all values from -30000 to 29999 occur. The arithmetic is
  // unsigned and wraps below zero; the cast to int16_t brings back the intended value.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(i * 7919 % 60000 - 30000);
  const std::vector<uint8_t> bytes = Bytes(values, true);
  std::vector<uint16_t> reference;
  for (const int threads : {1, 4}) {
    omp_set_num_threads(threads);
    std::vector<uint8_t> buffer = bytes;
    const SampleRange range = ScanSamples(buffer.data(), values.size(), SampleType::I16, true);
    // Output and input are the same memory. This can work because level i takes exactly the two
    // bytes of sample i, so no thread overwrites a sample another has yet to read.
    auto* out = reinterpret_cast<uint16_t*>(buffer.data());
    SamplesToLevels(buffer.data(), values.size(), SampleType::I16, true,
                    MappingFor(SampleType::I16, range), out);
    const std::vector<uint16_t> levels(out, out + values.size());
    // The one-thread run sets the reference and the four-thread run must match it.
    if (reference.empty()) reference = levels;
    EXPECT_EQ(reference, levels);
  }
  // The lowest value, -30000 at i = 0, becomes level 0, so each level is its value plus 30000.
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(reference[i], values[i] + 30000) << i;
}

}  // namespace
