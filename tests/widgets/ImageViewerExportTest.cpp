// What leaves the image viewer: the grayscale PNG export and the clipboard picture.
#include "ClipboardReader.h"
#include "ImageViewerFixture.h"
#include "Platform.h"
#include "ResizeEngine.h"

#include <png.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using namespace viewer_fixture;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, which
// Decode turns into a result no expectation matches.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The casts through uint8_t stop bytes of 0x80 and above from sign-extending into the higher ones.
// Bytes 00 00 01 2C give 300. The caller ensures that at + 3 lies inside the string.
uint32_t BigEndian32(const std::string& s, size_t at) {
  return (uint32_t)(uint8_t)s[at] << 24 | (uint32_t)(uint8_t)s[at + 1] << 16 |
         (uint32_t)(uint8_t)s[at + 2] << 8 | (uint8_t)s[at + 3];
}

// The fields start at -1 because 0 is a valid value for several of them (colour type 0 is gray): a
// file that could not be parsed must not pass as a correct one.
struct DecodedPng {
  uint32_t width = 0, height = 0;
  int bitDepth = -1, colourType = -1, compression = -1, filter = -1, interlace = -1;
  std::vector<std::string> chunks;  // chunk names in file order
  std::vector<uint8_t> gray;        // decoded samples, rows packed
};

// Walks the chunks by hand (the header fields as written) and decodes the samples with libpng.
DecodedPng Decode(const fs::path& p) {
  DecodedPng out;
  const std::string bytes = ReadFile(p);
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk (length 4, name 4, data 13, CRC
  // 4), so the fixed offsets read below, up to 28, exist.
  if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return out;
  for (size_t at = 8; at + 8 <= bytes.size();) {
    const uint32_t length = BigEndian32(bytes, at);
    out.chunks.push_back(bytes.substr(at + 4, 4));
    // The length field counts the chunk's data alone; the other 12 bytes are the length itself,
    // the name and the CRC. IHDR with length 13 moves at from 8 to 33.
    at += 12 + length;
  }
  // IHDR's data begins at 16, after the signature and the chunk's length and name: two 32-bit
  // sizes, then five single bytes from 24 on.
  out.width = BigEndian32(bytes, 16);
  out.height = BigEndian32(bytes, 20);
  out.bitDepth = (uint8_t)bytes[24];
  out.colourType = (uint8_t)bytes[25];
  out.compression = (uint8_t)bytes[26];
  out.filter = (uint8_t)bytes[27];
  out.interlace = (uint8_t)bytes[28];

  png_image image{};
  // libpng refuses the structure unless the version is set before the read begins.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    // The format is chosen between begin and finish, and PNG_IMAGE_SIZE depends on it: one byte
    // per pixel here. The row stride of 0 passed below means packed rows. If decoding fails, gray
    // is emptied, so the size checks of the tests catch it.
    image.format = PNG_FORMAT_GRAY;
    out.gray.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.gray.data(), 0, nullptr)) out.gray.clear();
  }
  png_image_free(&image);
  return out;
}

// Gives each test a folder of its own, removed with its contents afterwards, so that leftovers
// sees nothing but what that test put there.
class ImageViewerPngTest : public ViewerTest {
protected:
  ImageViewerPngTest() {
    // mkdtemp writes the final name over the X's, so it needs a writable array, not a string
    // literal.
    char name[] = "/tmp/viewer-png-XXXXXX";
    folder = mkdtemp(name);
  }
  ~ImageViewerPngTest() override { fs::remove_all(folder); }

  bool save(const fs::path& p) { return viewer->savetopng(ToWide(p.c_str())); }

  // Names in the folder other than `keep`: temporary files must not survive.
  std::vector<std::string> leftovers(const std::string& keep) const {
    // Directory order is unspecified; a test that expects more than one name sorts the result
    // first.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path folder;
};

// Red, green and blue differ, so only the first byte may reach the file.
Rgb Pattern(int x, int y) {
  // The casts wrap modulo 256: at (299, 199) red is 2690, stored as 130. One step right changes
  // red by 7 and one step down by 3, so a picture shifted by a pixel does not match.
  return {(uint8_t)(x * 7 + y * 3), (uint8_t)(255 - x), (uint8_t)(y * 11)};
}

TEST_F(ImageViewerPngTest, WritesTheWholeDisplayImageAsGrayFromTheFirstByte) {
  load(300, 200, 1.0f, Pattern);
  scrollTo(0, 0);
  const fs::path file = folder / "view.png";
  ASSERT_TRUE(save(file));
  const DecodedPng png = Decode(file);
  EXPECT_EQ(png.width, 300u);
  EXPECT_EQ(png.height, 200u);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.colourType, 0);
  EXPECT_EQ(png.compression, 0);
  EXPECT_EQ(png.filter, 0);
  EXPECT_EQ(png.interlace, 0);
  ASSERT_GE(png.chunks.size(), 3u);
  EXPECT_EQ(png.chunks.front(), "IHDR");
  EXPECT_EQ(png.chunks.back(), "IEND");
  // Between the first and last chunk nothing but pixel data is accepted, so text, time or gamma
  // chunks would fail here.
  for (size_t i = 1; i + 1 < png.chunks.size(); ++i) EXPECT_EQ(png.chunks[i], "IDAT") << i;
  ASSERT_EQ(png.gray.size(), 300u * 200u);
  // Mismatches are counted so that a broken export gives one failure rather than up to 60000.
  int wrong = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) wrong += png.gray[(size_t)y * 300 + x] != Pattern(x, y).r;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(leftovers("view.png"), std::vector<std::string>{});

  // Display resolution, not source resolution: box kernel at zoom 2 repeats every pixel.
  viewer->scale(2.0f);
  ASSERT_TRUE(save(file));
  const DecodedPng twice = Decode(file);
  EXPECT_EQ(twice.width, 600u);
  EXPECT_EQ(twice.height, 400u);
  ASSERT_EQ(twice.gray.size(), 600u * 400u);
  // Source pixel (33, 17) covers columns 66 and 67 of rows 34 and 35 at zoom 2; this reads column
  // 66 of row 35.
  EXPECT_EQ(twice.gray[(size_t)(2 * 17 + 1) * 600 + 2 * 33], Pattern(33, 17).r);
  viewer->scale(0.5f);
  ASSERT_TRUE(save(file));
  EXPECT_EQ(Decode(file).width, 150u);
}

// The export is computed strip by strip; the file holds exactly the whole resample, gray
// sources and the first channel of RGB ones alike, over many strips and odd sizes.
TEST_F(ImageViewerPngTest, StreamedStripsEqualTheWholeResample) {
  struct Case { int channels, kernel; float zoom; };
  const Case cases[] = {{1, 3, 2.3f}, {1, 2, 0.43f}, {1, 0, 1.0f}, {3, 1, 1.7f}};
  const int sw = 301, sh = 203;
  // Sized for three channels; the gray cases use the first third. The fixed seed makes a failure
  // repeatable.
  std::vector<uint8_t> pixels(size_t(sw) * sh * 3);
  std::mt19937 gen(17);
  for (auto& b : pixels) b = (uint8_t)gen();
  for (const Case& c : cases) {
    std::vector<uint8_t> source(size_t(sw) * sh * c.channels);
    for (size_t i = 0; i < source.size(); ++i) source[i] = pixels[i];
    if (c.channels == 1) {
      // The viewer gets a copy to move from, as source is needed again below for the reference
      // resample.
      std::vector<uint8_t> handed = source;
      viewer->image(std::move(handed), sw, sh);
    } else {
      // Fl_RGB_Image refers to source's bytes without copying them. It is gone before the save,
      // while source lives until the end of the case.
      Fl_RGB_Image rgb(source.data(), sw, sh, 3);
      viewer->image(&rgb);
    }
    viewer->resizemethod(c.kernel, false);
    viewer->scale(c.zoom);
    // The size comes from the viewer, so the rounding of 301 * 2.3 is not repeated here.
    const uint32_t dw = viewer->imgw(), dh = viewer->imgh();
    const fs::path file = folder / "strips.png";
    ASSERT_TRUE(save(file));  // straight away: the export does not wait for the tiles
    const DecodedPng png = Decode(file);
    ASSERT_EQ(png.width, dw);
    ASSERT_EQ(png.height, dh);
    std::vector<uint8_t> whole(size_t(dw) * dh * c.channels);
    ASSERT_TRUE(RescalePixels({source.data(), sw, sh, uint32_t(c.channels), size_t(sw) * c.channels},
                              {whole.data(), dw, dh, uint32_t(c.channels), size_t(dw) * c.channels},
                              static_cast<ResizeKernel>(c.kernel)));
    std::vector<uint8_t> first(size_t(dw) * dh);
    // Takes channel 0 of each pixel: bytes 0, 3, 6 and so on for RGB, and every byte for gray.
    for (size_t i = 0; i < first.size(); ++i) first[i] = whole[i * c.channels];
    EXPECT_TRUE(png.gray == first) << c.channels << " channels, kernel " << c.kernel << " at "
                                   << c.zoom;
  }
}

TEST_F(ImageViewerPngTest, ReplacesAnExistingFileThroughItsLinkAndKeepsItsMode) {
  load(64, 32, 1.0f, Pattern);
  const fs::path real = folder / "real.png", link = folder / "link.png";
  // The temporary stream closes at the end of the statement, so the old contents are on disk
  // before the save.
  std::ofstream(real) << "old contents";
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  fs::create_symlink(real, link);
  ASSERT_TRUE(save(link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Decode(real).width, 64u);
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions to compare.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const fs::path unicode = folder / u8"Aufnahme \u00e4\u00f6 \u03bb.png";
  ASSERT_TRUE(save(unicode));
  EXPECT_EQ(Decode(unicode).height, 32u);
}

TEST_F(ImageViewerPngTest, FailuresLeaveTheTargetAsItWasAndNoTemporaryFile) {
  const fs::path kept = folder / "kept.png";
  std::ofstream(kept) << "previous export";
  // Nothing is loaded yet, so these saves fail for want of a picture, both over an existing file
  // and to a new name.
  EXPECT_FALSE(save(kept)) << "no display image";
  EXPECT_FALSE(save(folder / "new.png"));
  EXPECT_FALSE(fs::exists(folder / "new.png"));
  EXPECT_FALSE(viewer->savetopng(nullptr));

  std::mt19937 gen(3);
  // The noise goes into red, the channel that is exported. It hardly compresses, so the file would
  // need about a million bytes, far beyond the 64 KiB allowed below.
  load(1000, 1000, 1.0f, [&](int, int) { return Rgb{(uint8_t)gen(), 0, 0}; });
  EXPECT_FALSE(viewer->savetopng(L""));
  EXPECT_FALSE(save(folder / "missing-folder" / "a.png"));
  fs::create_directory(folder / "dir.png");
  EXPECT_FALSE(save(folder / "dir.png"));
  EXPECT_TRUE(fs::is_directory(folder / "dir.png"));
  // Opening a pipe for writing can block until a reader comes, and there is none here.
  ASSERT_EQ(mkfifo((folder / "pipe.png").c_str(), 0600), 0);
  EXPECT_FALSE(save(folder / "pipe.png")) << "not a regular file";

  // A full disk: the file size limit stops the write of the incompressible picture midway.
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG, which the
  // export can report.
  const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Lowering the soft limit alone leaves the hard one in place, so the process may raise it again
  // without privileges.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is checked after the limit and handler are restored, so the test's own output is
  // not subject to them.
  const bool saved = save(kept);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFile(kept), "previous export");

  std::vector<std::string> left = leftovers("kept.png");
  std::sort(left.begin(), left.end());
  // Both names were created by this test; a temporary file left by a failed save would show up as
  // an extra entry.
  EXPECT_EQ(left, (std::vector<std::string>{"dir.png", "pipe.png"}));

  ASSERT_TRUE(save(kept)) << "and with room again it works";
  EXPECT_EQ(Decode(kept).width, 1000u);
}

// ---- Clipboard ----

using ImageViewerClipboardTest = ViewerTest;

TEST_F(ImageViewerClipboardTest, CopiesTheViewPortOrTheWholeImageAsAPicture) {
  load(300, 200);
  // With no window shown the key is still consumed, but the listener hears nothing. The image is
  // then unloaded so that the next copy, with a window, reports NoImage.
  ASSERT_EQ(Fl::first_window(), nullptr);
  EXPECT_EQ(key('c', FL_CTRL), 1);
  EXPECT_TRUE(listener.calls.empty()) << "no shown window: nothing to copy through";
  viewer->unloadimage();

  window.show();
  window.wait_for_expose();

  key('c', FL_CTRL);
  EXPECT_EQ(listener.calls, std::vector<std::string>{"NoImage 0 0"});

  struct Case { int sw, sh; int sx, sy; int state; int w, h; };
  const Case cases[] = {
      {300, 200, 0, 0, FL_CTRL, 300, 200},
      {2000, 1000, 500, 0, FL_CTRL, 800, 405},
      {2000, 1000, 500, 0, FL_CTRL | FL_SHIFT, 2000, 1000},
  };
  for (const Case& c : cases) {
    load(c.sw, c.sh, 1.0f, Pattern);
    scrollTo(c.sx, c.sy);
    EXPECT_EQ(key('c', c.state), 1);
    // The whole image's tiles beyond the view are computed first.
    for (int i = 0; i < 1000 && listener.calls.empty(); ++i) Fl::wait(0.01);
    EXPECT_EQ(listener.calls,
              std::vector<std::string>{"Copied " + std::to_string(c.w) + " " + std::to_string(c.h)});

    const std::string targets = ClipboardTargets();
    ASSERT_NE(targets.find("image/bmp"), std::string::npos) << targets;
    const Bitmap bmp = ClipboardPicture();
    EXPECT_EQ(bmp.width, c.w);
    // A BMP's height is negative when its rows are stored from the top, so the sign is not part of
    // the expectation.
    EXPECT_EQ(std::abs(bmp.height), c.h);
    // With the wrong size the sample points below would not mean the same pixels.
    if (bmp.width != c.w) continue;
    // A view port copy starts at the scroll position: its pixel (17, 3) is (517, 3) of the image
    // scrolled by 500. With Shift the copy starts at the image's origin.
    const int ox = c.state & FL_SHIFT ? 0 : c.sx, oy = c.state & FL_SHIFT ? 0 : c.sy;
    // Opposite corners reveal a flipped or cropped picture, and the inner point reveals swapped
    // axes.
    for (const auto& p : {std::pair<int, int>{0, 0}, {c.w - 1, c.h - 1}, {17, 3}}) {
      const Bitmap::Pixel got = bmp.at(p.first, p.second);
      const Rgb want = Pattern(ox + p.first, oy + p.second);
      EXPECT_EQ(std::vector<int>({got.r, got.g, got.b}), std::vector<int>({want.r, want.g, want.b}))
          << p.first << "," << p.second;
    }
  }
  // Wider than a clipboard picture may be: refused at once, nothing copied.
  load(7000, 10, 5.0f, Pattern);
  EXPECT_EQ(key('c', FL_CTRL | FL_SHIFT), 1);
  EXPECT_EQ(listener.calls, std::vector<std::string>{"TooLarge 35000 50"});
  window.hide();
}

TEST_F(ImageViewerClipboardTest, CarriesPicturesUpToThePixmapSideAndOneRequest) {
  // Measured on the toolkit's X11 copy: sides past 32767 fail, and the whole BMP must fit
  // one request (16777212 bytes on a server with big requests).
  const long kRequest = 16777212;
  // Rows are padded to 4 bytes after a 54-byte header. 32767 pixels take 98304 bytes a row: 170
  // rows need 16711734 bytes and fit, 171 need 16810038 and do not. In the small request 300 x 200
  // needs 180054 bytes, and 300 x 300 needs 270054.
  struct Case { int w, h; long request; bool carried; };
  const Case cases[] = {
      {1, 1, kRequest, true},          {32767, 170, kRequest, true},
      {32767, 171, kRequest, false},   {32768, 1, kRequest, false},
      {1, 32768, kRequest, false},     {2364, 2364, kRequest, true},
      {2365, 2365, kRequest, false},   {1048576, 2, kRequest, false},
      {0, 5, kRequest, false},         {5, -1, kRequest, false},
      {300, 200, 262140, true},        {300, 300, 262140, false},  // without big requests
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageViewerMath::ClipboardCarries(c.w, c.h, c.request), c.carried)
        << c.w << " x " << c.h << " in " << c.request;
  }
}

TEST_F(ImageViewerClipboardTest, RefusesWhatTheClipboardCannotCarryAndKeepsItsPicture) {
  window.show();
  for (int i = 0; i < 20; ++i) Fl::wait(0.01);
  EXPECT_GE(Fl_ImageViewer::clipboardrequestbytes(), 262140);
  load(30, 20, 1.0f, Pattern);
  key('c', FL_CTRL);
  // This 30-pixel picture is the marker for the refusals below: reading width 30 again shows that
  // the clipboard was not touched.
  ASSERT_EQ(ClipboardPicture().width, 30);
  // 40000 is past the pixmap side; from 2^20 on the toolkit's drawing would never return.
  struct Case { int sw, sh, state; std::string told; };
  const Case cases[] = {
      {40000, 1, FL_CTRL | FL_SHIFT, "TooLarge 40000 1"},
      {1048576, 2, FL_CTRL | FL_SHIFT, "TooLarge 1048576 2"},
      {1, 40000, FL_CTRL | FL_SHIFT, "TooLarge 1 40000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    load(c.sw, c.sh);
    // A refused copy still consumes the key, and the report is there without running the event
    // loop.
    EXPECT_EQ(key('c', c.state), 1);
    EXPECT_EQ(listener.calls, std::vector<std::string>{c.told});
    EXPECT_EQ(ClipboardPicture().width, 30) << "the earlier picture stays";
  }
  // The view port of the widest picture still goes.
  load(1048576, 2);
  // Without Shift the size that counts is that of the visible part, 800 x 2, not the image's
  // 1048576 columns. Its width of 800 also shows that the marker picture can still be replaced
  // after the refusals.
  key('c', FL_CTRL);
  EXPECT_EQ(listener.calls, std::vector<std::string>{"Copied 800 2"});
  EXPECT_EQ(ClipboardPicture().width, 800);
  window.hide();
}

}  // namespace
