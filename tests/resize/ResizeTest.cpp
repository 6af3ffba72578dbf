/*
 * Tests the 8-bit image rescaler through its image adapter, its plain-buffer entry and, for one
 * refusal, its passes directly. Kernel values and short gray lines are checked against numbers
 * worked out by hand. Larger images are checked byte for byte against a slow reference built in
 * this file: RefWeights makes the weights, RefPass applies them along one axis, and RefRescale
 * picks the order of the passes. That order and the rounding to bytes between passes affect the
 * result, so the reference and the rescaler must agree on both. Results are held in ImagePtr,
 * which knows when the pixel array needs freeing separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "RescaleRGB.h"

namespace {

// Releases a rescaler result by its ownership rule.
struct ImageDeleter {
  // An image with alloc_array set frees its pixels in its own destructor; otherwise they are left
  // to the caller. The array has to go first, because its address is read from the image.
  void operator()(Fl_RGB_Image* img) const {
    if (!img->alloc_array) delete[] const_cast<char*>(img->data()[0]);
    delete img;
  }
};
using ImagePtr = std::unique_ptr<Fl_RGB_Image, ImageDeleter>;

// Copies w * h * d bytes from the start, so it expects rows without padding between them. Anything
// the buffer holds beyond that is left out of comparisons.
std::vector<unsigned char> Pixels(const Fl_RGB_Image& img) {
  const auto* p = reinterpret_cast<const unsigned char*>(img.data()[0]);
  return std::vector<unsigned char>(p, p + std::size_t(img.w()) * img.h() * img.d());
}

std::vector<unsigned char> RandomPixels(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  // The distribution is over int because the standard does not allow character types here.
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

// The quotient is 0 / 0 at t = 0, so the limit 1 is returned there.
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
       // With b = c = 1/3 the inner piece starts at p0 = 8/9. Both pieces give 1/18 at distance 1,
       // so the curve has no jump where they meet.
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
       // Here too the pieces meet: at distance 1 both give 1/6. The centre value is 4/6.
       const double a = std::fabs(x);
       if (a < 1) return (x * x * (3 * a - 6) + 4) / 6;
       if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
       return 0.0;
     }},
};

// weights[k] belongs to source pixel left + k, and right is inclusive.
struct RefEntry {
  std::vector<double> weights;
  int left = 0;
  int right = 0;
};

struct RefTable {
  int window = 0;
  std::vector<RefEntry> entries;
};

// Builds, for a line of S pixels resampled to D, the source range and weights of each result
// pixel. When shrinking, the kernel is stretched by 1 / scale so that it covers all the source
// pixels that merge into one. From 4 to 2 with the box, scale is 0.5, w grows from 0.5 to 1 and
// the window is 3.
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
    // Lines up pixel centres, not pixel edges; it equals (u + 0.5) / scale - 0.5. From 2 to 4
    // pixels the centres are -0.25, 0.25, 0.75 and 1.25.
    const double center = u * (1 / scale) + (0.5 / scale - 0.5);
    e.left = std::max(0, int(std::floor(center - w)));
    // S is cast before the subtraction so that both arguments of min are signed, as right is.
    e.right = std::min(int(std::ceil(center + w)), int(S) - 1);
    // Rounding outwards on both sides can give one pixel more than the window. With w = 1 and
    // centre 2.5 the range is 1 to 4, four pixels for a window of 3, so it starts at 2 instead;
    // pixel 1 is 1.5 away and outside the kernel anyway.
    if (e.right - e.left >= t.window) e.left++;
    e.weights.assign(std::max(t.window + 1, e.right - e.left + 1), 0.0);
    double total = 0;
    for (int k = 0; k <= e.right - e.left; ++k) {
      e.weights[k] = fs * f.f(fs * (center - (e.left + k)), f.width);
      total += e.weights[k];
    }
    // Near the borders part of the kernel falls outside the line, and dividing by the total makes
    // up for it. Bilinear from 2 to 4 at u = 0 has the weights 0.75 and 0, which become 1 and 0,
    // and the zero at the end is then trimmed. A total of exactly 1 skips both steps.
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
  // The flag selects the memory layout. A horizontal pass steps through neighbouring pixels of a
  // row; a vertical one steps by whole rows, where lines is the image width.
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
        // Adding 0.5 before the cast rounds halves up: 50.5 becomes 51. The clamp comes after it,
        // because kernels with negative lobes can go below 0 or above 255.
        const int v = std::min(255, std::max(0, int(acc + 0.5)));
        dst[horizontal ? (line * D + u) * depth + c : (u * lines + line) * depth + c] =
            static_cast<unsigned char>(v);
      }
}

// When both sides change, a growing width is left for last and otherwise the width goes first. The
// first result is stored in bytes, so swapping the passes could change the final pixels.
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

// Negative positions are included to show that the kernels are symmetric. Methods 3 and 4 are the
// other way round from the 16-bit engine, whose code 3 has radius 2 and code 4 radius 3.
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
  // Unlike the 16-bit factory, which falls back to the box, this one returns null for numbers
  // outside 0 to 4.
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

// For the tie case, the middle of three results sits at 0.5 between the two pixels. Both lie
// exactly on the box edge and count equally, so 0 and 101 average to 50.5, which rounds to 51.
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
        // Repeats each gray value once per channel, so every channel of the result must show the
        // same line.
        for (unsigned char g : c.src) src.insert(src.end(), depth, g);
        // The image only refers to src, which therefore has to outlive the call. The same data
        // serves as one row or as one column.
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
  // Four black pixels followed by four white ones. A slightly negative result stored without
  // clamping would appear as a bright pixel on the dark side, and one slightly above 255 as a dark
  // pixel on the bright side.
  std::vector<unsigned char> src;
  for (int i = 0; i < 8; ++i) src.insert(src.end(), 3, i < 4 ? 0 : 255);
  Fl_RGB_Image img(src.data(), 8, 1, 3);
  for (int method : {2, 3}) {
    ImagePtr out(RescaleRGB(&img, 19, 1, method));
    ASSERT_TRUE(out);
    const std::vector<unsigned char> px = Pixels(*out);
    for (int x = 0; x < 19; ++x) {
      // Columns 8 to 10 lie between the centres of the last black and first white pixel, so their
      // value is left open.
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
    // The copy frees its own pixels, and a different address shows that it doesn't share them with
    // the source.
    EXPECT_EQ(same->alloc_array, 1);
    EXPECT_NE(same->data()[0], img.data()[0]);
    EXPECT_EQ(Pixels(*same), src);
  }
  std::vector<unsigned char> src = RandomPixels(5 * 4 * 3, 1);
  Fl_RGB_Image img(src.data(), 5, 4, 3);
  for (auto size : {std::pair<int, int>{6, 4}, {5, 3}, {2, 9}}) {
    ImagePtr other(RescaleRGB(&img, size.first, size.second, 1));
    ASSERT_TRUE(other);
    // A resampled result leaves its pixel array to the caller, the case that ImageDeleter handles
    // itself.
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
  // These images all borrow the same 64 bytes whatever size they claim, so the refusals have to
  // come before any pixel is read.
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
  // Filled with a marker value so that even a single written byte is noticed.
  unsigned char dst[16];
  std::fill(dst, dst + 16, 0xAB);
  engine.horizontalPass(px, 2, 2, 2, dst, 4);
  engine.verticalPass(px, 2, 2, 2, dst, 4);
  EXPECT_TRUE(std::all_of(dst, dst + 16, [](unsigned char b) { return b == 0xAB; }));
}

// ---- The fast passes against the plain reference

// Rescales a seeded random image and compares with the reference.
void ExpectReference(int method, unsigned depth, const int (&s)[4], unsigned seed) {
  // The four numbers of s are source width, source height, result width and result height. The
  // comparison is exact, without a tolerance of even one level.
  const std::vector<unsigned char> src = RandomPixels(std::size_t(s[0]) * s[1] * depth, seed);
  Fl_RGB_Image img(src.data(), s[0], s[1], depth);
  ImagePtr out(RescaleRGB(&img, s[2], s[3], method));
  // Inside a helper this ends only the helper, so the calling test goes on to its next shape.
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
  // Raised before each case, so no two of the 240 share a seed.
  unsigned seed = 7;
  for (int method = 0; method <= 4; ++method)
    for (unsigned depth : {3u, 4u})
      for (const auto& s : sizes) ExpectReference(method, depth, s, ++seed);
}

TEST(RescaleRGB, MatchesThePlainReferenceOnRandomShapes) {
  std::mt19937 gen(2024);
  std::uniform_int_distribution<int> side(1, 80), method(0, 4), depth(3, 4);
  for (int i = 0; i < 200; ++i) {
    // The sides are drawn in the order written. The standard library decides how numbers map to a
    // range, so shapes may differ between platforms; the failure message prints the one concerned.
    const int s[4] = {side(gen), side(gen), side(gen), side(gen)};
    ExpectReference(method(gen), depth(gen), s, 1000 + i);
  }
}

// The plain-buffer entry gives the adapter's pixels, writes exactly its result, and refuses
// what the adapter refuses for a changed size.
TEST(RescaleBytes, SameBytesAsTheImageAdapter) {
  const std::vector<unsigned char> src = RandomPixels(23 * 17 * 3, 99);
  Fl_RGB_Image img(src.data(), 23, 17, 3);
  for (int method = 0; method <= 4; ++method) {
    for (const auto& size : {std::pair<unsigned, unsigned>{23, 17}, {50, 9}, {11, 40}, {7, 5}}) {
      const std::size_t bytes = std::size_t(size.first) * size.second * 3;
      // Eight marker bytes follow the exact size of the result. They must survive, since this
      // entry has no spare room to write into, unlike the arrays behind resampled images.
      std::vector<unsigned char> out(bytes + 8, 0xAB);
      ASSERT_TRUE(
          RescaleBytes(src.data(), 23, 17, 3, out.data(), size.first, size.second, method));
      ImagePtr reference(RescaleRGB(&img, size.first, size.second, method));
      EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + bytes), Pixels(*reference))
          << "method " << method << " " << size.first << "x" << size.second;
      EXPECT_TRUE(std::all_of(out.begin() + bytes, out.end(),
                              [](unsigned char b) { return b == 0xAB; }));
    }
  }
  // A same size is a copy for any depth; a changed one needs depth 3 or 4 and a kernel.
  unsigned char gray[4] = {1, 2, 3, 4}, copy[4] = {}, dst[64] = {};
  // Depth 1 works here because an unchanged size needs no kernel pass. The same image is refused
  // two lines below as soon as its size changes.
  EXPECT_TRUE(RescaleBytes(gray, 2, 2, 1, copy, 2, 2, 0));
  EXPECT_TRUE(std::equal(gray, gray + 4, copy));
  EXPECT_FALSE(RescaleBytes(gray, 2, 2, 1, dst, 4, 4, 0));
  // Each of the last three calls has one thing wrong: an unknown method, a result width of 0 and a
  // missing source.
  EXPECT_FALSE(RescaleBytes(src.data(), 23, 17, 3, dst, 2, 2, 5));
  EXPECT_FALSE(RescaleBytes(src.data(), 23, 17, 3, dst, 0, 2, 0));
  EXPECT_FALSE(RescaleBytes(nullptr, 23, 17, 3, dst, 2, 2, 0));
}

}  // namespace
