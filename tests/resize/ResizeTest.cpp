#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "RescaleRGB.h"
#include "ResizeEngine.h"

namespace {

// Releases a rescaler result by its ownership rule.
struct ImageDeleter {
  void operator()(Fl_RGB_Image* img) const {
    if (!img->alloc_array) delete[] const_cast<char*>(img->data()[0]);
    delete img;
  }
};
using ImagePtr = std::unique_ptr<Fl_RGB_Image, ImageDeleter>;

std::vector<unsigned char> Pixels(const Fl_RGB_Image& img) {
  const auto* p = reinterpret_cast<const unsigned char*>(img.data()[0]);
  return std::vector<unsigned char>(p, p + std::size_t(img.w()) * img.h() * img.d());
}

std::vector<unsigned char> RandomPixels(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(byte(gen));
  return v;
}

// ---- A plain rescaler written straight from the formulas, one value at a time, with kernels
// of its own so that it shares nothing with the rescaler but the image type.

struct RefKernel {
  double width;
  double (*f)(double x, double width);
};

double RefSinc(double t) {
  const double pi = 3.141592653589793;
  return t == 0 ? 1 : std::sin(pi * t) / (pi * t);
}

// Indexed by method number.
const RefKernel kRefKernels[] = {
    {0.5, [](double x, double width) { return std::fabs(x) <= width ? 1.0 : 0.0; }},
    {1.0,
     [](double x, double width) {
       const double a = std::fabs(x);
       return a < width ? width - a : 0.0;
     }},
    {2.0,
     [](double x, double) {
       const double b = 1.0 / 3, c = 1.0 / 3, a = std::fabs(x);
       const double p0 = (6 - 2 * b) / 6, p2 = (-18 + 12 * b + 6 * c) / 6,
                    p3 = (12 - 9 * b - 6 * c) / 6;
       const double q0 = (8 * b + 24 * c) / 6, q1 = (-12 * b - 48 * c) / 6,
                    q2 = (6 * b + 30 * c) / 6, q3 = (-b - 6 * c) / 6;
       if (a < 1) return p0 + x * x * (p2 + p3 * a);
       if (a < 2) return q0 + a * (q1 + a * (q2 + q3 * a));
       return 0.0;
     }},
    {3.0,
     [](double x, double width) {
       return std::fabs(x) < width ? RefSinc(x) * RefSinc(x / width) : 0.0;
     }},
    {2.0,
     [](double x, double) {
       const double a = std::fabs(x);
       if (a < 1) return (x * x * (3 * a - 6) + 4) / 6;
       if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
       return 0.0;
     }},
};

struct RefEntry {
  std::vector<double> weights;
  int left = 0;
  int right = 0;
};

struct RefTable {
  int window = 0;
  std::vector<RefEntry> entries;
};

RefTable RefWeights(const RefKernel& f, unsigned S, unsigned D) {
  const double scale = double(D) / double(S);
  double w = f.width, fs = 1.0;
  if (scale < 1.0) {
    w = f.width / scale;
    fs = scale;
  }
  RefTable t;
  t.window = 2 * int(std::ceil(w)) + 1;
  for (unsigned u = 0; u < D; ++u) {
    RefEntry e;
    const double center = u * (1 / scale) + (0.5 / scale - 0.5);
    e.left = std::max(0, int(std::floor(center - w)));
    e.right = std::min(int(std::ceil(center + w)), int(S) - 1);
    if (e.right - e.left >= t.window) e.left++;
    e.weights.assign(std::max(t.window + 1, e.right - e.left + 1), 0.0);
    double total = 0;
    for (int k = 0; k <= e.right - e.left; ++k) {
      e.weights[k] = fs * f.f(fs * (center - (e.left + k)), f.width);
      total += e.weights[k];
    }
    if (total > 0 && total != 1) {
      for (int k = 0; k <= e.right - e.left; ++k) e.weights[k] *= 1 / total;
      while (e.weights[e.right - e.left] == 0 && e.right > e.left) e.right--;
    }
    t.entries.push_back(e);
  }
  return t;
}

// Resamples `lines` lines of S pixels to D pixels; `along` is the distance in bytes between
// neighbouring pixels of a line and `across` between neighbouring lines.
void RefPass(const RefKernel& f, const unsigned char* src, unsigned lines, unsigned S,
             unsigned D, unsigned depth, unsigned char* dst, bool horizontal) {
  const RefTable t = RefWeights(f, S, D);
  for (unsigned line = 0; line < lines; ++line)
    for (unsigned u = 0; u < D; ++u)
      for (unsigned c = 0; c < depth; ++c) {
        const RefEntry& e = t.entries[u];
        double acc = 0;
        for (int k = 0; k <= e.right - e.left; ++k) {
          const double weight = k < t.window ? e.weights[k] : 0.0;
          const unsigned s = e.left + k;
          acc += weight * (horizontal ? src[(line * S + s) * depth + c]
                                      : src[(s * lines + line) * depth + c]);
        }
        const int v = std::min(255, std::max(0, int(acc + 0.5)));
        dst[horizontal ? (line * D + u) * depth + c : (u * lines + line) * depth + c] =
            static_cast<unsigned char>(v);
      }
}

std::vector<unsigned char> RefRescale(const RefKernel& f, const std::vector<unsigned char>& src,
                                      unsigned sw, unsigned sh, unsigned d, unsigned dw,
                                      unsigned dh) {
  std::vector<unsigned char> out(std::size_t(dw) * dh * d);
  if (dw > sw && dh != sh) {
    std::vector<unsigned char> tmp(std::size_t(sw) * dh * d);
    RefPass(f, src.data(), sw, sh, dh, d, tmp.data(), false);
    RefPass(f, tmp.data(), dh, sw, dw, d, out.data(), true);
  } else if (dw != sw && dh != sh) {
    std::vector<unsigned char> tmp(std::size_t(dw) * sh * d);
    RefPass(f, src.data(), sh, sw, dw, d, tmp.data(), true);
    RefPass(f, tmp.data(), dw, sh, dh, d, out.data(), false);
  } else if (dw != sw) {
    RefPass(f, src.data(), sh, sw, dw, d, out.data(), true);
  } else {
    RefPass(f, src.data(), sw, sh, dh, d, out.data(), false);
  }
  return out;
}

// ---- Kernels

struct KernelCase {
  int method;
  double x;
  double expected;
};

TEST(ResizeFilters, ValuesAndSupports) {
  const double pi = 3.141592653589793;
  const KernelCase cases[] = {
      {0, 0.0, 1.0},     {0, -0.5, 1.0},        {0, 0.5000001, 0.0},   {1, 0.25, 0.75},
      {1, -0.75, 0.25},  {1, 1.0, 0.0},         {2, 0.0, 8.0 / 9.0},   {2, 1.0, 1.0 / 18.0},
      {2, -1.5, -5.0 / 144.0}, {2, 2.0, 0.0},   {3, 0.0, 1.0},         {3, 0.5, 6 / (pi * pi)},
      {3, -1.5, -2 / (1.5 * pi * pi)},    {3, 3.0, 0.0},         {4, 0.0, 4.0 / 6.0},
      {4, 1.0, 1.0 / 6.0}, {4, -1.5, 0.125 / 6.0}, {4, 2.0, 0.0},
  };
  const double widths[] = {0.5, 1.0, 2.0, 3.0, 2.0};
  for (const KernelCase& c : cases) {
    std::unique_ptr<GenericFilter> f(CreateResizeFilter(c.method));
    ASSERT_TRUE(f) << c.method;
    EXPECT_EQ(f->width, widths[c.method]);
    EXPECT_NEAR(f->evaluate(c.x), c.expected, 1e-12) << "method " << c.method << " x " << c.x;
  }
  EXPECT_EQ(CreateResizeFilter(5), nullptr);
  EXPECT_EQ(CreateResizeFilter(-1), nullptr);
}

// ---- Small exact resamples of gray lines, along rows and along columns, depth 3 and 4.

struct LineCase {
  const char* name;
  int method;
  std::vector<unsigned char> src;
  std::vector<unsigned char> expected;
};

TEST(RescaleRGB, SmallLinesAreExact) {
  const LineCase cases[] = {
      {"bilinear doubles", 1, {0, 100}, {0, 25, 75, 100}},
      {"box doubles", 0, {10, 200}, {10, 10, 200, 200}},
      {"box ties average, half up", 0, {0, 101}, {0, 51, 101}},
      {"box halves", 0, {0, 100}, {50}},
      {"box halves, half up", 0, {0, 101}, {51}},
      {"bilinear keeps a constant", 1, {77, 77, 77}, {77, 77, 77, 77, 77, 77, 77}},
  };
  for (const LineCase& c : cases)
    for (int depth : {3, 4})
      for (bool rows : {true, false}) {
        const int n = int(c.src.size()), m = int(c.expected.size());
        std::vector<unsigned char> src;
        for (unsigned char g : c.src) src.insert(src.end(), depth, g);
        Fl_RGB_Image img(src.data(), rows ? n : 1, rows ? 1 : n, depth);
        ImagePtr out(RescaleRGB(&img, rows ? m : 1, rows ? 1 : m, c.method));
        ASSERT_TRUE(out) << c.name;
        std::vector<unsigned char> expected;
        for (unsigned char g : c.expected) expected.insert(expected.end(), depth, g);
        EXPECT_EQ(Pixels(*out), expected)
            << c.name << " depth " << depth << (rows ? " rows" : " columns");
      }
}

// A sharp edge rings under bicubic and Lanczos-3; the ringing must clamp, never wrap around.
TEST(RescaleRGB, OvershootClampsAtAnEdge) {
  std::vector<unsigned char> src;
  for (int i = 0; i < 8; ++i) src.insert(src.end(), 3, i < 4 ? 0 : 255);
  Fl_RGB_Image img(src.data(), 8, 1, 3);
  for (int method : {2, 3}) {
    ImagePtr out(RescaleRGB(&img, 19, 1, method));
    ASSERT_TRUE(out);
    const std::vector<unsigned char> px = Pixels(*out);
    for (int x = 0; x < 19; ++x) {
      if (x < 8) {
        EXPECT_LT(px[x * 3], 64) << "method " << method << " x " << x;
      } else if (x > 10) {
        EXPECT_GT(px[x * 3], 191) << "method " << method << " x " << x;
      }
    }
  }
}

// ---- Ownership and refusals

TEST(RescaleRGB, SameSizeIsAnOwningCopyOtherSizesAreNot) {
  // The copy needs no pass, so it is made for any depth.
  for (int depth : {3, 1}) {
    std::vector<unsigned char> src = RandomPixels(5 * 4 * depth, depth);
    Fl_RGB_Image img(src.data(), 5, 4, depth);
    ImagePtr same(RescaleRGB(&img, 5, 4, 3));
    ASSERT_TRUE(same) << "depth " << depth;
    EXPECT_EQ(same->alloc_array, 1);
    EXPECT_NE(same->data()[0], img.data()[0]);
    EXPECT_EQ(Pixels(*same), src);
  }
  std::vector<unsigned char> src = RandomPixels(5 * 4 * 3, 1);
  Fl_RGB_Image img(src.data(), 5, 4, 3);
  for (auto size : {std::pair<int, int>{6, 4}, {5, 3}, {2, 9}}) {
    ImagePtr other(RescaleRGB(&img, size.first, size.second, 1));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->alloc_array, 0);
    EXPECT_EQ(other->w(), size.first);
    EXPECT_EQ(other->h(), size.second);
    EXPECT_EQ(other->d(), 3);
    // The buffer holds 4 bytes per pixel and one more whatever the depth; the sanitizer
    // build catches a shorter one.
    const volatile char last = other->data()[0][size.first * size.second * 4];
    static_cast<void>(last);
  }
}

TEST(RescaleRGB, RefusesWhatItCannotRescale) {
  unsigned char px[64] = {};
  Fl_RGB_Image rgb(px, 4, 4, 3), empty(px, 0, 0, 3), noWidth(px, 0, 4, 3), noHeight(px, 4, 0, 3),
      gray(px, 4, 4, 1), grayAlpha(px, 4, 4, 2), noPixels(nullptr, 4, 4, 3),
      tall(px, 3, 1 << 30, 3);  // never read: its intermediate image would take 6 GiB
  struct Case {
    const char* name;
    Fl_RGB_Image* src;
    int w, h, method;
  } cases[] = {
      {"null source", nullptr, 4, 4, 1}, {"zero width", &rgb, 0, 4, 1},
      {"zero height", &rgb, 4, 0, 1},    {"negative width", &rgb, -2, 4, 1},
      {"method 5", &rgb, 8, 8, 5},       {"method -1", &rgb, 8, 8, -1},
      {"0 x 0 source", &empty, 8, 8, 1}, {"source without width", &noWidth, 8, 8, 1},
      {"source without height", &noHeight, 8, 8, 1}, {"depth 1", &gray, 8, 8, 1},
      {"depth 2", &grayAlpha, 8, 8, 1},  {"no pixel array", &noPixels, 8, 8, 1},
      {"result of 4 GiB", &rgb, 65536, 16384, 0},
      {"intermediate of 4 GiB", &tall, 2, 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(RescaleRGB(c.src, c.w, c.h, c.method), nullptr) << c.name;

  // The passes leave the destination alone for other depths.
  BoxFilter box;
  const ResizeEngine engine(&box);
  unsigned char dst[16];
  std::fill(dst, dst + 16, 0xAB);
  engine.horizontalPass(px, 2, 2, 2, dst, 4);
  engine.verticalPass(px, 2, 2, 2, dst, 4);
  EXPECT_TRUE(std::all_of(dst, dst + 16, [](unsigned char b) { return b == 0xAB; }));
}

// ---- The fast passes against the plain reference

// Rescales a seeded random image and compares with the reference.
void ExpectReference(int method, unsigned depth, const int (&s)[4], unsigned seed) {
  const std::vector<unsigned char> src = RandomPixels(std::size_t(s[0]) * s[1] * depth, seed);
  Fl_RGB_Image img(src.data(), s[0], s[1], depth);
  ImagePtr out(RescaleRGB(&img, s[2], s[3], method));
  ASSERT_TRUE(out);
  EXPECT_EQ(Pixels(*out), RefRescale(kRefKernels[method], src, s[0], s[1], depth, s[2], s[3]))
      << "method " << method << " depth " << depth << " " << s[0] << "x" << s[1] << " -> "
      << s[2] << "x" << s[3];
}

TEST(RescaleRGB, MatchesThePlainReference) {
  // Odd sizes: up, down, mixed, one axis only, single pixels, widths that end in the vector
  // loops' tails; whole-pixel copies (box by 2 and 3), exact 16-bit sums (zoom by 2, 1/2 and
  // 1/4, where the edge pixels still need doubles; box by 1.5, which averages ties) and
  // kernels far wider than the result.
  const int sizes[][4] = {
      {7, 5, 13, 11},   {13, 11, 5, 3},   {9, 7, 17, 3},    {17, 7, 5, 12},  {9, 7, 9, 12},
      {9, 7, 9, 2},     {9, 7, 4, 7},     {5, 3, 11, 3},    {1, 1, 3, 2},    {31, 1, 2, 1},
      {37, 23, 53, 19}, {67, 41, 29, 97}, {101, 3, 7, 1},   {2, 43, 3, 41},  {3, 2, 1, 1},
      {19, 7, 38, 14},  {16, 4, 48, 12},  {21, 13, 42, 26}, {64, 32, 16, 8}, {40, 24, 20, 12},
      {301, 2, 1, 1},   {1, 1, 50, 40},   {2, 150, 5, 1},   {22, 10, 33, 15},
  };
  unsigned seed = 7;
  for (int method = 0; method <= 4; ++method)
    for (unsigned depth : {3u, 4u})
      for (const auto& s : sizes) ExpectReference(method, depth, s, ++seed);
}

TEST(RescaleRGB, MatchesThePlainReferenceOnRandomShapes) {
  std::mt19937 gen(2024);
  std::uniform_int_distribution<int> side(1, 80), method(0, 4), depth(3, 4);
  for (int i = 0; i < 200; ++i) {
    const int s[4] = {side(gen), side(gen), side(gen), side(gen)};
    ExpectReference(method(gen), depth(gen), s, 1000 + i);
  }
}


// ---- The core on byte buffers

// A w × h image of `channels` bytes per pixel in rows of `stride` bytes, the padding filled
// with a marker that must never reach a result.
struct Buffer {
  std::vector<std::uint8_t> bytes;
  ByteImage image;
  Buffer(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::size_t padding)
      : bytes((std::size_t(w) * channels + padding) * h + 1, 0xEE),
        image{bytes.data(), w, h, channels, std::size_t(w) * channels + padding} {}
  ConstByteImage view() const {
    return {image.data, image.width, image.height, image.channels, image.stride};
  }
  // The pixels without the padding.
  std::vector<unsigned char> packed() const {
    std::vector<unsigned char> out;
    for (std::uint32_t y = 0; y < image.height; ++y)
      out.insert(out.end(), image.row(y), image.row(y) + std::size_t(image.width) * image.channels);
    return out;
  }
};

Buffer RandomBuffer(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::size_t padding,
                    unsigned seed) {
  Buffer b(w, h, channels, padding);
  const std::vector<unsigned char> px = RandomPixels(std::size_t(w) * h * channels, seed);
  for (std::uint32_t y = 0; y < h; ++y)
    std::copy_n(px.begin() + std::size_t(y) * w * channels, std::size_t(w) * channels, b.image.row(y));
  return b;
}

TEST(RescalePixels, GrayAndPaddedRowsMatchThePlainReference) {
  // Heights that are and are not whole groups of four rows (gray rows go four at a time).
  const int sizes[][4] = {
      {7, 5, 13, 11},  {13, 11, 5, 3},  {9, 7, 17, 3},   {17, 7, 5, 12},   {9, 7, 9, 12},
      {9, 7, 4, 7},    {5, 3, 11, 3},   {1, 1, 3, 2},    {31, 1, 2, 1},    {37, 23, 53, 19},
      {67, 41, 29, 97}, {2, 43, 3, 41}, {19, 7, 38, 14}, {64, 32, 16, 8},  {301, 2, 1, 1},
      {40, 24, 20, 12}, {50, 9, 250, 45}, {250, 45, 25, 4},
  };
  unsigned seed = 300;
  for (int method = 0; method <= 4; ++method)
    for (std::uint32_t channels : {1u, 3u, 4u})
      for (const auto& s : sizes) {
        const Buffer src = RandomBuffer(s[0], s[1], channels, 5, ++seed);
        Buffer dst(s[2], s[3], channels, 3);
        ASSERT_TRUE(RescalePixels(src.view(), dst.image, static_cast<ResizeKernel>(method)));
        EXPECT_EQ(dst.packed(), RefRescale(kRefKernels[method], src.packed(), s[0], s[1],
                                           channels, s[2], s[3]))
            << "method " << method << " channels " << channels << " " << s[0] << "x" << s[1]
            << " -> " << s[2] << "x" << s[3];
        // The padding of the result is left alone.
        for (std::uint32_t y = 0; y < dst.image.height; ++y)
          EXPECT_EQ(dst.image.row(y)[std::size_t(s[2]) * channels], 0xEE);
      }
}

TEST(RescalePixels, RefusesWhatItCannotRescale) {
  const Buffer src = RandomBuffer(4, 4, 3, 0, 1);
  Buffer dst(8, 8, 3, 0), gray(8, 8, 1, 0), pairs(8, 8, 2, 0);
  const ConstByteImage twoChannels{src.image.data, 4, 4, 2, 12};
  EXPECT_FALSE(RescalePixels(src.view(), gray.image, ResizeKernel::kBox)) << "channels differ";
  EXPECT_FALSE(RescalePixels(twoChannels, pairs.image, ResizeKernel::kBox)) << "two channels";
  EXPECT_FALSE(RescalePixels(src.view(), dst.image, static_cast<ResizeKernel>(5)));
  ConstByteImage empty = src.view();
  empty.width = 0;
  EXPECT_FALSE(RescalePixels(empty, dst.image, ResizeKernel::kBox));
  EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(dst.bytes.size(), 0xEE));
}

// ---- Any part of a result on its own

struct RegionCase {
  std::uint32_t srcW, srcH;
  double zoom;
};

// Tiles of every shape, cut at odd places, against the whole result.
TEST(RegionResampler, EveryTileEqualsTheSamePartOfTheWholeResult) {
  const RegionCase cases[] = {
      {53, 41, 0.1}, {101, 37, 0.37}, {45, 29, 0.5}, {33, 47, 1.0},
      {29, 23, 1.7}, {17, 13, 2.0},   {23, 19, 5.0}, {9, 61, 3.3},
  };
  const std::uint32_t tileSides[] = {3, 7, 16, 29};
  unsigned seed = 900;
  for (int method = 0; method <= 4; ++method)
    for (std::uint32_t channels : {1u, 3u})
      for (const RegionCase& c : cases) {
        const std::uint32_t dstW = std::max(1u, std::uint32_t(c.srcW * c.zoom));
        const std::uint32_t dstH = std::max(1u, std::uint32_t(c.srcH * c.zoom));
        const Buffer src = RandomBuffer(c.srcW, c.srcH, channels, 1, ++seed);
        Buffer whole(dstW, dstH, channels, 0);
        ASSERT_TRUE(RescalePixels(src.view(), whole.image, static_cast<ResizeKernel>(method)));
        std::unique_ptr<GenericFilter> filter(CreateResizeFilter(method));
        for (std::uint32_t side : tileSides) {
          int wrong = 0;
          for (std::uint32_t y0 = 0; y0 < dstH; y0 += side)
            for (std::uint32_t x0 = 0; x0 < dstW; x0 += side) {
              const RegionResampler::Region r{x0, std::min(dstW, x0 + side), y0,
                                              std::min(dstH, y0 + side)};
              const RegionResampler tile(*filter, channels, c.srcW, c.srcH, dstW, dstH, r);
              ASSERT_TRUE(tile.valid());
              Buffer out(r.x1 - r.x0, r.y1 - r.y0, channels, 2);
              ASSERT_TRUE(tile.render(src.view(), r.y0, r.y1, out.image));
              for (std::uint32_t y = r.y0; y < r.y1; ++y)
                wrong += !std::equal(whole.image.row(y) + r.x0 * channels,
                                     whole.image.row(y) + r.x1 * channels,
                                     out.image.row(y - r.y0));
            }
          EXPECT_EQ(wrong, 0) << "method " << method << " channels " << channels << " "
                              << c.srcW << "x" << c.srcH << " at " << c.zoom << ", tiles of "
                              << side;
        }
      }
}

// A region rendered strip by strip, from any first row on, gives the same rows.
TEST(RegionResampler, StripsOfARegionEqualTheRegion) {
  const Buffer src = RandomBuffer(120, 90, 1, 0, 5);
  for (int method : {0, 3})
    for (const std::pair<std::uint32_t, std::uint32_t>& size :
         {std::pair<std::uint32_t, std::uint32_t>{37, 29}, {311, 217}}) {
      std::unique_ptr<GenericFilter> filter(CreateResizeFilter(method));
      const RegionResampler all(*filter, 1, 120, 90, size.first, size.second,
                                {0, size.first, 0, size.second});
      Buffer whole(size.first, size.second, 1, 0);
      ASSERT_TRUE(all.render(src.view(), 0, size.second, whole.image));
      Buffer strips(size.first, size.second, 1, 0);
      for (std::uint32_t y = 0; y < size.second; y += 5) {
        const std::uint32_t end = std::min(size.second, y + 5);
        ByteImage part = strips.image;
        part.data = strips.image.row(y);
        ASSERT_TRUE(all.render(src.view(), y, end, part));
      }
      EXPECT_EQ(strips.bytes, whole.bytes) << method << " " << size.first;
    }
}

TEST(RegionResampler, RefusesEmptyOrOutsideRegionsAndStopsWhenAsked) {
  BoxFilter box;
  const RegionResampler::Region inside{0, 4, 0, 4};
  EXPECT_FALSE(RegionResampler(box, 2, 8, 8, 4, 4, inside).valid()) << "two channels";
  EXPECT_FALSE(RegionResampler(box, 1, 0, 8, 4, 4, inside).valid()) << "no source";
  EXPECT_FALSE(RegionResampler(box, 1, 8, 8, 4, 0, inside).valid()) << "no result";
  EXPECT_FALSE(RegionResampler(box, 1, 8, 8, 4, 4, {2, 2, 0, 4}).valid()) << "empty";
  EXPECT_FALSE(RegionResampler(box, 1, 8, 8, 4, 4, {0, 5, 0, 4}).valid()) << "beyond";

  const Buffer src = RandomBuffer(8, 8, 1, 0, 3);
  Buffer out(4, 4, 1, 0);
  const RegionResampler half(box, 1, 8, 8, 4, 4, {0, 4, 2, 4});
  EXPECT_FALSE(half.render(src.view(), 0, 2, out.image)) << "rows outside the region";
  EXPECT_FALSE(half.render(src.view(), 3, 3, out.image)) << "no rows";
  const std::atomic<bool> stop{true};
  EXPECT_FALSE(half.render(src.view(), 2, 4, out.image, &stop));
  EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(out.bytes.size(), 0xEE));
  const std::atomic<bool> go{false};
  EXPECT_TRUE(half.render(src.view(), 2, 4, out.image, &go));
}

}  // namespace
