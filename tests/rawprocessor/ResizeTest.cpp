// The 16-bit resampler: kernels, weight tables, the passes and Rescale.
#include "TestSupport.h"

#include "RAWResizeEngine.h"

#include <cmath>
#include <memory>

namespace {

// Runs one scaling through the engine and returns the samples as a plain vector that the tests can
// compare. The engine gets a raw pointer, so the unique_ptr keeps the kernel alive until the call
// has finished. Sizes go in as source width and height, then destination width and height.
std::vector<uint16_t> Scaled(const std::vector<uint16_t>& src, uint32_t srcW, uint32_t srcH, uint32_t dstW,
                             uint32_t dstH, unsigned type) {
  std::unique_ptr<RAWGenericFilter> kernel(CreateRAWFilter(type));
  SampleBuffer out;
  // Scale reports the bytes it produced, two per sample, and 0 for the refusals tested at the end.
  // EXPECT is needed here because a failing ASSERT returns without a value, which a function
  // returning a vector can't do.
  EXPECT_EQ(dstW * dstH * 2, RAWResizeEngine(kernel.get()).Scale(src.data(), srcW, srcH, dstW, dstH, out));
  return std::vector<uint16_t>(out.begin(), out.end());
}

TEST(RawKernels, ValuesAndSupports) {
  const struct {
    unsigned type;
    double radius;
    double x;
    double value;
  } cases[] = {
      {0, 0.5, 0.5, 1.0},          {0, 0.5, -0.51, 0.0},
      {1, 1.0, -0.25, 0.75},       {1, 1.0, 1.0, 0.0},
      {2, 2.0, 0.0, 8.0 / 9.0},    {2, 2.0, 1.0, 1.0 / 18.0},  {2, 2.0, -2.0, 0.0},
      {3, 2.0, 0.0, 2.0 / 3.0},    {3, 2.0, 1.0, 1.0 / 6.0},   {3, 2.0, 2.0, 0.0},
      {4, 3.0, 0.0, 1.0},          {4, 3.0, 1.0, 0.0},         {4, 3.0, 3.0, 0.0},
      {4, 3.0, 0.5, 0.60792710185402662},
      {7, 0.5, 0.25, 1.0},  // unknown codes give the box
  };
  for (const auto& c : cases) {
    std::unique_ptr<RAWGenericFilter> kernel(CreateRAWFilter(c.type));
    EXPECT_EQ(c.radius, kernel->radius) << c.type;
    EXPECT_NEAR(c.value, kernel->Evaluate(c.x), 1e-12) << c.type << " at " << c.x;
  }
}

// In the weight tests this is the length of a line after and before resampling. The image tests
// further down reuse the pair as destination width (dst) and destination height (src).
struct PassSize {
  uint32_t dst, src;
};

class WeightTable : public ::testing::TestWithParam<std::tuple<unsigned, PassSize>> {};

// Each destination position u has an inclusive source range left..right and one weight per sample
// in it. The range checks are ASSERTs because the summing loop takes its bounds from that range
// and would read wrong entries if it were bad.
TEST_P(WeightTable, StaysInsideTheSourceAndSumsToOne) {
  const unsigned type = std::get<0>(GetParam());
  const PassSize size = std::get<1>(GetParam());
  std::unique_ptr<RAWGenericFilter> kernel(CreateRAWFilter(type));
  const ResampleWeights table(*kernel, size.dst, size.src);
  for (uint32_t u = 0; u < size.dst; ++u) {
    ASSERT_GE(table.left[u], 0);
    ASSERT_LE(table.left[u], table.right[u]);
    ASSERT_LT(table.right[u], int(size.src));
    // Both ends are inclusive, hence the + 1: left 0 and right 2 stand for three weights.
    ASSERT_LE(table.right[u] - table.left[u] + 1, table.windowSize);
    double sum = 0.0;
    for (int k = 0; k <= table.right[u] - table.left[u]; ++k) sum += table.WeightsOf(u)[k];
    // A sum of 1 is what keeps a flat area at its level, which RescaleProperties checks on whole
    // images. The tolerance allows for rounding in the normalised weights.
    EXPECT_NEAR(1.0, sum, 1e-12) << u;
  }
}

INSTANTIATE_TEST_SUITE_P(KernelsBySize, WeightTable,
                         ::testing::Combine(::testing::Range(0u, 5u),
                                            ::testing::Values(PassSize{4, 2}, PassSize{2, 4}, PassSize{1, 9},
                                                              PassSize{9, 1}, PassSize{37, 101}, PassSize{101, 37},
                                                              PassSize{3072, 1536})));

// Destination u sits at source position (u + 0.5) * src / dst - 0.5. Box from 4 to 2: u = 0 sits
// at 0.5, so samples 0 and 1 get 0.5 each and sample 2 stays in the range with 0. Bilinear from 2
// to 4: u = 0 sits at -0.25, so only sample 0 counts, with 0.75 before normalising; u = 1 sits at
// 0.25 and gets 0.75 and 0.25.
TEST(RawResample, WeightEntriesAndTrimming) {
  const struct {
    unsigned type;
    uint32_t dst, src, u;
    int left, right;
    std::vector<double> weights;
  } cases[] = {
      // Sums of exactly 1 are left as they are, zero weights included.
      {0, 2, 4, 0, 0, 2, {0.5, 0.5, 0.0}},
      {0, 2, 4, 1, 1, 3, {0.0, 0.5, 0.5}},
      // 0.75 and 0 normalise to 1 and 0, and the zero at the right end is dropped.
      {1, 4, 2, 0, 0, 0, {1.0}},
      {1, 4, 2, 1, 0, 1, {0.75, 0.25}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<RAWGenericFilter> kernel(CreateRAWFilter(c.type));
    const ResampleWeights table(*kernel, c.dst, c.src);
    EXPECT_EQ(c.left, table.left[c.u]) << c.type << " " << c.u;
    // This one is an ASSERT because right decides how many weights are copied from the table
    // below.
    ASSERT_EQ(c.right, table.right[c.u]) << c.type << " " << c.u;
    const double* w = table.WeightsOf(c.u);
    EXPECT_EQ(c.weights, std::vector<double>(w, w + (c.right - c.left + 1))) << c.type << " " << c.u;
  }
}

// Doubling {0, 1000} puts the four results at -0.25, 0.25, 0.75 and 1.25, which the bilinear
// kernel turns into 0, 250, 750 and 1000. Halving {0, 100, 200, 300} with the box averages pairs
// to 50 and 250.
TEST(RawResample, ShortRowsFromKnownWeights) {
  const struct {
    unsigned type;
    std::vector<uint16_t> src;
    std::vector<uint16_t> expected;
  } cases[] = {
      {1, {0, 1000}, {0, 250, 750, 1000}},
      {0, {0, 1000}, {0, 0, 1000, 1000}},
      {0, {0, 100, 200, 300}, {50, 250}},
      // Around a step the kernels with negative lobes ring; what falls outside the sample
      // range is clamped.
      {2, {0, 0, 65535, 65535}, {0, 0, 0, 15815, 49720, 65535, 65535, 65535}},
      {3, {0, 0, 65535, 65535}, {0, 184, 4620, 20821, 44714, 60915, 65351, 65535}},
      {4, {0, 0, 65535, 65535}, {2499, 0, 0, 13823, 51712, 65535, 65535, 63036}},
  };
  for (const auto& c : cases) {
    // Both widths come from the vector lengths, so a new case needs only its source and expected
    // row.
    const uint32_t n = uint32_t(c.src.size());
    const uint32_t dstW = uint32_t(c.expected.size());
    EXPECT_EQ(c.expected, Scaled(c.src, n, 1, dstW, 1, c.type)) << c.type;
  }
}

// Golden results of both pass orders (width shrinking with the height growing, and the
// reverse) on a small 5 x 4 image, from an independent model of the weights and passes.
TEST(RawResample, BothPassOrdersMatchTheModel) {
  std::vector<uint16_t> src;
  // The first row comes out as 13, 3836, 3563, 3290, 3017. The box kernel only repeats these in
  // the first row of its 8 x 3 result, which makes that row easy to check by eye.
  for (uint32_t i = 0; i < 20; ++i) src.push_back(uint16_t((i * 7919 + 13) % 4096));
  const struct {
    unsigned type;
    // Stored row by row: 21 values for 3 x 7 and 24 for 8 x 3.
    std::vector<uint16_t> narrowTall, wideShort;  // 3 x 7 and 8 x 3
  } cases[] = {
      {0,
       {1925, 3563, 3154, 1925, 3563, 3154, 2608, 2198, 1789, 1926, 1516, 1107, 1243, 833, 424, 1926, 3564, 3155,
        1926, 3564, 3155},
       {13, 13, 3836, 3563, 3563, 3290, 3017, 3017, 2062, 2062, 1789, 1516, 1516, 1243, 970, 970, 14, 14, 3837, 3564,
        3564, 3291, 3018, 3018}},
      {1,
       {1651, 3563, 3134, 2000, 3076, 2647, 2557, 2296, 1867, 1945, 1516, 1087, 1290, 1028, 599, 1513, 2589, 2160,
        1652, 3564, 3135},
       {832, 1967, 3410, 3239, 3069, 2898, 2727, 2608, 2062, 1943, 1772, 1601, 1431, 1260, 1089, 970, 424, 1559, 3001,
        2830, 2660, 2489, 2318, 2199}},
      {2,
       {1716, 3627, 3170, 2065, 3160, 2714, 2501, 2303, 1877, 1953, 1371, 950, 1336, 1138, 711, 1542, 2636, 2191,
        1746, 3658, 3200},
       {817, 1956, 3378, 3347, 3117, 2946, 2762, 2652, 2048, 1953, 1787, 1618, 1447, 1276, 1092, 982, 338, 1477, 2899,
        2868, 2638, 2467, 2283, 2173}},
      {3,
       {2071, 3221, 3044, 2225, 2866, 2627, 2266, 2252, 1932, 1884, 1592, 1238, 1545, 1531, 1211, 1685, 2326, 2086,
        1916, 3066, 2889},
       {1329, 2073, 2883, 3036, 2878, 2707, 2548, 2451, 1768, 1907, 2021, 1942, 1775, 1604, 1445, 1348, 882, 1626,
        2436, 2589, 2431, 2260, 2101, 2004}},
      {4,
       {1445, 3988, 3135, 2029, 3505, 2793, 2647, 2396, 1911, 2077, 849, 493, 1244, 993, 508, 1399, 2876, 2163, 1697,
        4240, 3387},
       {484, 1908, 3814, 3763, 3239, 3158, 2949, 2846, 2390, 2040, 1488, 1287, 1204, 1008, 798, 695, 0, 1286, 3192,
        3141, 2617, 2536, 2327, 2224}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.narrowTall, Scaled(src, 5, 4, 3, 7, c.type)) << c.type;
    EXPECT_EQ(c.wideShort, Scaled(src, 5, 4, 8, 3, c.type)) << c.type;
  }
}

// FNV-1a over the sample values, so that whole images fit in a table row.
uint64_t Digest(const std::vector<uint16_t>& samples) {
  // Each step folds in a whole 16-bit sample, not its two bytes, so a model has to hash the same
  // way to reproduce the digests. The product wraps modulo 2^64, and the result depends on the
  // order of the samples as well as on their values.
  uint64_t h = 14695981039346656037ull;
  for (uint16_t s : samples) h = (h ^ s) * 1099511628211ull;
  return h;
}

// A 53 x 41 image large enough for the vector paths (four rows, sixteen columns at a time),
// grown and shrunk in all four combinations, against digests of an independent model's
// results; on one thread, where every row and column takes a vector path, and on three.
TEST(RawResample, VectorPathsMatchTheModel) {
  // Neither side divides evenly: 53 is three groups of sixteen columns and five more, and 41 is
  // ten groups of four rows and one more.
  constexpr uint32_t w = 53, h = 41;
  std::vector<uint16_t> src(w * h);
  // Takes the top half of a product cut to 32 bits, which spreads neighbouring values over the
  // whole sample range: i = 0 gives 0 and i = 1 gives 40503.
  for (uint32_t i = 0; i < w * h; ++i) src[i] = uint16_t(uint32_t(i * 2654435761u) >> 16);
  // The order matters, since digests[i] belongs to targets[i]: both sides grown, narrower but
  // taller, wider but lower, both shrunk.
  const PassSize targets[] = {{131, 97}, {19, 113}, {200, 23}, {37, 17}};  // width, height
  const struct {
    unsigned type;
    uint64_t digests[4];
  } cases[] = {
      {0, {0x911ccb1d27a63387ull, 0x04a0bb8e04288df8ull, 0xabadf6b386f3edcbull, 0x883c89447633e7d5ull}},
      {1, {0xa6e82a327c314c95ull, 0xe24b160db474f9c8ull, 0x0bdd3c82efdbbd40ull, 0x748f8bbde6762d4cull}},
      {2, {0xea456eda84918d2dull, 0xde5f4e6e5cfadaacull, 0x053e87871af415e8ull, 0x3ac534be58b4c184ull}},
      {3, {0x47cb15bcabcc484eull, 0x246a794ca8ff49faull, 0x79ac367816ae04f7ull, 0x0fb7e640e53f241dull}},
      {4, {0x794a2e49885b43abull, 0x87e4b537357ae929ull, 0x5682bf121d7c74ebull, 0x9d988b6fd265ec5full}},
  };
  // One set of digests serves both team sizes, so the result may not depend on how the work is
  // split.
  for (int threads : {1, 3}) {
    ThreadCount count(threads);
    for (const auto& c : cases)
      for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(c.digests[i], Digest(Scaled(src, w, h, targets[i].dst, targets[i].src, c.type)))
            << "kernel " << c.type << " to " << targets[i].dst << "x" << targets[i].src << " on " << threads;
  }
}

class RescaleProperties : public ::testing::TestWithParam<std::tuple<unsigned, PassSize>> {};

// Checks two properties that need no stored results: a flat image stays flat at any size, and the
// thread count doesn't change a single sample.
TEST_P(RescaleProperties, ConstantStaysConstantAndThreadsAgree) {
  const unsigned type = std::get<0>(GetParam());
  const uint32_t w = std::get<1>(GetParam()).dst, h = std::get<1>(GetParam()).src;
  RAWProcessor constant;
  // The height of 37 makes the store derive a width of 101 from the sample count.
  ASSERT_TRUE(LoadSamples(constant, std::vector<uint16_t>(101 * 37, 1234), 37));
  std::unique_ptr<RAWProcessor> flat(constant.Rescale(int(w), int(h), type));
  ASSERT_NE(nullptr, flat);
  EXPECT_EQ(std::vector<uint16_t>(w * h, 1234), HeldSamples(*flat));

  RAWProcessor noise;
  // The 11 extra samples don't fill another column of 37, so the width stays 101 and they form a
  // remainder that the rescaled image must not contain.
  ASSERT_TRUE(LoadSamples(noise, RandomSamples(101 * 37 + 11, 65535), 37));
  std::unique_ptr<RAWProcessor> serial, parallel;
  {
    // The inner scopes restore the previous team size before the next one is set. Rescale hands
    // over a new store, which the unique_ptr then owns.
    ThreadCount one(1);
    serial.reset(noise.Rescale(int(w), int(h), type));
  }
  {
    ThreadCount seven(7);
    parallel.reset(noise.Rescale(int(w), int(h), type));
  }
  ASSERT_NE(nullptr, serial);
  ASSERT_NE(nullptr, parallel);
  EXPECT_EQ(HeldSamples(*serial), HeldSamples(*parallel));
}

// 101 x 37 to sizes that grow, shrink or keep either side; none divides by seven threads.
INSTANTIATE_TEST_SUITE_P(KernelsBySize, RescaleProperties,
                         ::testing::Combine(::testing::Range(0u, 5u),
                                            ::testing::Values(PassSize{253, 59}, PassSize{47, 13}, PassSize{253, 13},
                                                              PassSize{47, 59}, PassSize{101, 59}, PassSize{47, 37})));

// The result's statistics must come from its own samples: the lowest is 0, the highest 1000, and
// the middle level (0 + 1000) / 2 = 500.
TEST(RawRescale, NewStoreIsLoadedFromTheResult) {
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, {0, 1000, 9, 9, 9}, 1));  // 5 x 1
  store.ChangeHeight(2);                                 // 2 x 2 and one remainder sample
  // The 2 x 2 image has the rows {0, 1000} and {9, 9}. Doubling the width gives 0, 250, 750, 1000
  // and four nines, and the fifth source sample takes no part.
  std::unique_ptr<RAWProcessor> copy(store.Rescale(4, 2, 1));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ((std::vector<uint16_t>{0, 250, 750, 1000, 9, 9, 9, 9}), HeldSamples(*copy));
  EXPECT_TRUE(copy->loaded);
  EXPECT_EQ(4u, copy->width);
  EXPECT_EQ(2u, copy->height);
  EXPECT_EQ(0, copy->minLevel);
  EXPECT_EQ(1000, copy->maxLevel);
  EXPECT_EQ(1000, copy->topLevel);
  EXPECT_EQ(500, copy->medLevel);
  std::vector<uint32_t> histogram;
  ASSERT_TRUE(copy->GetHistogram(histogram));
  EXPECT_EQ(4u, histogram[9]);

  // The same size is a copy of the image without the remainder.
  std::unique_ptr<RAWProcessor> same(store.Rescale(2, 2, 4));
  ASSERT_NE(nullptr, same);
  EXPECT_EQ((std::vector<uint16_t>{0, 1000, 9, 9}), HeldSamples(*same));
  EXPECT_EQ((std::vector<uint16_t>{0, 1000, 9, 9, 9}), HeldSamples(store));
}

TEST(RawRescale, Refusals) {
  RAWProcessor empty;
  EXPECT_EQ(nullptr, empty.Rescale(4, 4, 0));
  RAWProcessor narrow;
  // Two samples can't fill three rows, so the load succeeds but leaves no column to scale.
  ASSERT_TRUE(LoadSamples(narrow, {1, 2}, 3));  // width 0
  EXPECT_EQ(nullptr, narrow.Rescale(4, 4, 0));
  RAWProcessor store;
  ASSERT_TRUE(LoadSamples(store, {1, 2, 3, 4}, 2));
  // 65536 * 32768 samples of two bytes are 2^32 bytes, a count that would wrap to 0 in 32 bits.
  const int sizes[][2] = {{0, 4}, {4, 0}, {-4, 4}, {4, -1}, {65536, 32768}};  // the last: 4 GiB
  for (const auto& size : sizes) EXPECT_EQ(nullptr, store.Rescale(size[0], size[1], 1)) << size[0] << "x" << size[1];

  SampleBuffer out = {5};
  RAWBoxFilter box;
  EXPECT_EQ(0u, RAWResizeEngine(&box).Scale(nullptr, 2, 2, 4, 4, out));
  // Here out only supplies a source pointer that isn't null, so the source height of 0 is what
  // refuses the call. The final check shows that neither refusal resized or changed the output.
  EXPECT_EQ(0u, RAWResizeEngine(&box).Scale(out.data(), 1, 0, 4, 4, out));
  EXPECT_EQ(SampleBuffer{5}, out);
}

}  // namespace
