// The TIFF row of the format table: grey images read through libtiff, in strips or tiles, with
// whatever compression and predictor libtiff decodes. The pieces (strips or tiles) of a page
// are decoded in parallel, each thread through a libtiff handle of its own; 16-bit strips are
// decoded straight into the new samples of the store.
#include "Imaging.h"
#include "ImagingInternal.h"

#include <omp.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using imaging_internal::FileHandle;
using imaging_internal::TiffHandle;

// What the frames share: the first page's size and samples.
struct Shape {
  uint32_t width = 0;
  uint32_t height = 0;
  SampleType sample = SampleType::U16;
  bool minIsWhite = false;
  bool operator==(const Shape& o) const {
    return width == o.width && height == o.height && sample == o.sample &&
           minIsWhite == o.minIsWhite;
  }
};

// One page (IFD) as its decoding needs it; pages of one file may differ in all of this.
struct Page {
  uint64_t directory = 0;    // the IFD's offset in the file
  bool tiled = false;
  uint32_t pieceWidth = 0;   // the tile width, or the image width for strips
  uint32_t pieceHeight = 0;  // the tile height, or the rows of a strip
  uint32_t pieces = 0;       // strips or tiles
  bool compressed = false;
};

// Where a strip or tile lies: its first row and column, and how much of it is inside the
// image (tiles at the right and bottom edges reach beyond it).
struct Piece {
  uint32_t row, column, rows, columns;
};

Piece PieceAt(const Page& page, const Shape& shape, uint32_t index) {
  const uint32_t across = (shape.width - 1) / page.pieceWidth + 1;
  Piece piece;
  piece.row = (index / across) * page.pieceHeight;
  piece.column = (index % across) * page.pieceWidth;
  piece.rows = std::min(page.pieceHeight, shape.height - piece.row);
  piece.columns = std::min(page.pieceWidth, shape.width - piece.column);
  return piece;
}

LoadResult Damaged(const std::string& why) {
  return RefusedBecause("is a damaged TIFF: " +
                        (why.empty() ? std::string("no image directory can be read") : why));
}

const char* SampleFormatName(uint16_t format) {
  switch (format) {
    case SAMPLEFORMAT_UINT: return "unsigned";
    case SAMPLEFORMAT_INT: return "signed";
    case SAMPLEFORMAT_IEEEFP: return "floating-point";
    case SAMPLEFORMAT_COMPLEXINT: return "complex integer";
    case SAMPLEFORMAT_COMPLEXIEEEFP: return "complex floating-point";
    default: return "untyped";
  }
}

bool SampleTypeOf(uint16_t bits, uint16_t format, SampleType* type) {
  struct Row {
    uint16_t bits, format;
    SampleType type;
  };
  static constexpr Row kRows[] = {
      {8, SAMPLEFORMAT_UINT, SampleType::U8},
      {16, SAMPLEFORMAT_UINT, SampleType::U16},
      {16, SAMPLEFORMAT_INT, SampleType::I16},
      {32, SAMPLEFORMAT_IEEEFP, SampleType::F32},
  };
  for (const Row& row : kRows) {
    if (row.bits == bits && row.format == format) {
      *type = row.type;
      return true;
    }
  }
  return false;
}

// The current page of tif, or the refusal that names why it is not a grey image we read.
LoadResult DescribePage(TIFF* tif, Shape* shape, Page* page) {
  uint32_t width = 0, height = 0;
  uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);  // a file without one: grey
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: break;
    case PHOTOMETRIC_PALETTE: return RefusedBecause("is a palette TIFF");
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
    case PHOTOMETRIC_CFA:
    case PHOTOMETRIC_LOGLUV: return RefusedBecause("is a colour TIFF");
    default:
      return RefusedBecause("is a TIFF of photometric interpretation " +
                            std::to_string(photometric) + ", not a grey image");
  }
  if (samples != 1) {
    return RefusedBecause("is a grey TIFF of " + std::to_string(samples) +
                          " samples per pixel (an alpha or other extra channel)");
  }
  if (bits == 1) return RefusedBecause("is a 1-bit (black and white) TIFF");
  SampleType sample;
  if (!SampleTypeOf(bits, format, &sample)) {
    return RefusedBecause("is a TIFF of " + std::to_string(bits) + "-bit " +
                          SampleFormatName(format) +
                          " samples: only 8- and 16-bit unsigned, 16-bit signed and 32-bit "
                          "floating-point grey images are read");
  }
  if (!TIFFIsCODECConfigured(compression)) {
    return RefusedBecause("uses TIFF compression " + std::to_string(compression) +
                          ", which cannot be decoded");
  }
  if (width == 0 || height == 0) return RefusedBecause("is a TIFF of no pixels");
  LoadResult result;
  result.width = width;
  result.height = height;
  // The store counts the bytes of its samples in 32 bits.
  if (uint64_t{width} * height * 2 > UINT32_MAX) {
    result.reason = LoadReason::TooLarge;
    return result;
  }
  page->directory = TIFFCurrentDirOffset(tif);
  page->compressed = compression != COMPRESSION_NONE;
  page->tiled = TIFFIsTiled(tif) != 0;
  if (page->tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &page->pieceWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &page->pieceHeight);
    page->pieces = TIFFNumberOfTiles(tif);
  } else {
    uint32_t rows = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    page->pieceWidth = width;
    page->pieceHeight = std::min(rows, height);
    page->pieces = TIFFNumberOfStrips(tif);
  }
  if (page->pieceWidth == 0 || page->pieceHeight == 0 ||
      uint64_t{page->pieces} != uint64_t{(width - 1) / page->pieceWidth + 1} *
                                    ((height - 1) / page->pieceHeight + 1)) {
    return Damaged("its strips or tiles do not cover the image");
  }
  // Each decoding thread holds one piece; a tile far beyond the image is no real file's.
  const uint64_t pieceBytes = uint64_t{page->pieceWidth} * page->pieceHeight * SampleBytes(sample);
  if (pieceBytes > std::max<uint64_t>(uint64_t{width} * height * SampleBytes(sample), 64 << 20)) {
    return Damaged("its tiles are larger than the image");
  }
  shape->width = width;
  shape->height = height;
  shape->sample = sample;
  shape->minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
  return result;
}

// Decodes every piece of a page on up to `threads` threads and hands each to the sink:
// sink.Place(piece) may give the memory a strip is decoded into (its rows packed, in the
// machine's byte order), else the piece is decoded into memory of the thread's own; then
// sink.Take(thread, piece, bytes, rowSamples) gets it. The first failure stops every thread:
// a damaged piece (Refused), OutOfMemory or Cancelled.
template <typename Sink>
LoadResult DecodePage(int fd, const std::string& path, const Page& page, const Shape& shape,
                      unsigned threads, TaskProgress* progress, Sink& sink) {
  const size_t sampleBytes = SampleBytes(shape.sample);
  const size_t pieceBytes = size_t{page.pieceWidth} * page.pieceHeight * sampleBytes;
  // A thread more pays for its handle and its start only with enough work: half a MiB of
  // samples to decode, or 4 MiB to copy from an uncompressed page.
  const uint64_t bytesPerThread = page.compressed ? uint64_t{1} << 19 : uint64_t{1} << 22;
  const uint64_t frameBytes = uint64_t{shape.width} * shape.height * sampleBytes;
  const int team = static_cast<int>(std::clamp<uint64_t>(
      frameBytes / bytesPerThread, 1, std::max(1u, std::min(threads, page.pieces))));
  std::atomic<uint32_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> done{0};
  LoadResult failure;
#pragma omp parallel num_threads(team)
  {
    const int thread = omp_get_thread_num();
    // The conversions of a piece run on its own thread: the team is already the parallelism
    // (the setting holds only inside this region).
    omp_set_num_threads(1);
    LoadResult mine;
    try {
      TiffHandle tiff(fd, path, "rmh");
      TIFF* tif = tiff.get();
      if (tif == nullptr || !TIFFSetSubDirectory(tif, page.directory)) {
        mine = Damaged(tiff.error());
      }
      // Left uninitialised: a damaged file may claim a piece far larger than what it holds, and
      // only the part libtiff decodes is ever touched.
      std::unique_ptr<uint8_t[]> own;
      // Pieces go to whichever thread is free, so that one held up by a busy machine (or by
      // a piece that decodes slowly) does not hold up the others.
      for (uint32_t i = next.fetch_add(1); mine.ok() && i < page.pieces && !stop.load();
           i = next.fetch_add(1)) {
        if (IsCancelled(progress)) {
          mine = LoadResult(LoadReason::Cancelled);
          break;
        }
        const Piece piece = PieceAt(page, shape, i);
        uint8_t* into = page.tiled ? nullptr : sink.Place(piece);
        const tmsize_t wanted =
            page.tiled ? tmsize_t(pieceBytes)
                       : tmsize_t(size_t{piece.rows} * shape.width * sampleBytes);
        if (into == nullptr) {
          if (own == nullptr) own.reset(new uint8_t[pieceBytes]);
          into = own.get();
        }
        const tmsize_t got = page.tiled ? TIFFReadEncodedTile(tif, i, into, wanted)
                                        : TIFFReadEncodedStrip(tif, i, into, wanted);
        if (got != wanted) {
          const std::string why = tiff.error();
          mine = RefusedBecause("holds damaged image data in " +
                                std::string(page.tiled ? "tile " : "strip ") +
                                std::to_string(i + 1) + " of " + std::to_string(page.pieces) +
                                (why.empty() ? "" : ": " + why));
          break;
        }
        sink.Take(thread, piece, into, page.pieceWidth);
        ReportProgress(progress, done.fetch_add(1) + 1, page.pieces);
      }
    } catch (const std::bad_alloc&) {
      mine = LoadResult(LoadReason::OutOfMemory);
    }
    if (!mine.ok()) {
      stop.store(true);
#pragma omp critical(tiff_failure)
      if (failure.ok()) failure = mine;
    }
  }
  return failure;
}

// Levels of a frame: 2-byte strips are decoded in place and converted there, every other
// piece is converted row by row from the thread's own memory.
struct LevelSink {
  uint16_t* levels;
  const Shape& shape;
  const LevelMapping& mapping;

  uint8_t* Place(const Piece& piece) const {
    if (SampleBytes(shape.sample) != 2) return nullptr;
    return reinterpret_cast<uint8_t*>(levels + size_t{piece.row} * shape.width);
  }

  void Take(int, const Piece& piece, const uint8_t* bytes, uint32_t rowSamples) const {
    uint16_t* const at = levels + size_t{piece.row} * shape.width + piece.column;
    if (reinterpret_cast<const uint16_t*>(bytes) == at) {
      if (shape.sample != SampleType::U16) {
        SamplesToLevels(bytes, size_t{piece.rows} * shape.width, shape.sample, false, mapping, at);
      }
      return;
    }
    const size_t rowBytes = size_t{rowSamples} * SampleBytes(shape.sample);
    for (uint32_t r = 0; r < piece.rows; ++r) {
      const uint8_t* from = bytes + r * rowBytes;
      uint16_t* to = at + size_t{r} * shape.width;
      if (shape.sample == SampleType::U16) {
        std::memcpy(to, from, size_t{piece.columns} * 2);
      } else {
        SamplesToLevels(from, piece.columns, shape.sample, false, mapping, to);
      }
    }
  }
};

// The range of a page's samples, one part per thread.
struct RangeSink {
  const Shape& shape;
  std::vector<SampleRange> parts;

  uint8_t* Place(const Piece&) const { return nullptr; }

  void Take(int thread, const Piece& piece, const uint8_t* bytes, uint32_t rowSamples) {
    const size_t rowBytes = size_t{rowSamples} * SampleBytes(shape.sample);
    for (uint32_t r = 0; r < piece.rows; ++r) {
      parts[size_t(thread)].Add(ScanSamples(bytes + r * rowBytes, piece.columns, shape.sample,
                                            false));
    }
  }
};

// Integer samples that may lie outside 0..65535 and float samples need the range of every
// frame for their mapping, which is the image's.
bool NeedsRange(SampleType type) { return type == SampleType::I16 || type == SampleType::F32; }

class TiffSource : public ImageSource {
public:
  TiffSource(std::string path, FileHandle file, const Shape& shape, std::vector<Page> pages,
             uint32_t pagesLeftOut, bool bigEndian, const SampleRange& range, unsigned threads)
      : path(std::move(path)), file(std::move(file)), shape(shape), pages(std::move(pages)),
        pagesLeftOut(pagesLeftOut), bigEndian(bigEndian),
        mapping(MappingFor(shape.sample, range)), nonFinite(range.nonFinite),
        threads(threads) {}

  const ImageFormat& Format() const override { return imaging_internal::kTiffFormat; }
  uint32_t width() const override { return shape.width; }
  uint32_t height() const override { return shape.height; }
  uint32_t frames() const override { return static_cast<uint32_t>(pages.size()); }

  LoadResult LoadFrame(uint32_t index, RAWProcessor& store,
                       TaskProgress* progress) const override {
    if (index >= frames()) return RefusedBecause("has no frame " + std::to_string(index + 1));
    return imaging_internal::AdoptFrame(
        store, size_t{shape.width} * shape.height, shape.width, shape.height,
        [&](uint16_t* levels) {
          // Every piece writes its part.
          const LevelSink sink{levels, shape, mapping};
          return DecodePage(file.fd(), path, pages[index], shape, threads, progress, sink);
        });
  }

  ImageView View() const override {
    ImageView view;
    view.inverse = shape.minIsWhite;
    return view;
  }

  LevelMeaning Meaning() const override { return mapping.Meaning(); }

  ImageFacts Facts() const override {
    ImageFacts facts;
    facts.sample = shape.sample;
    facts.bigEndian = bigEndian;
    facts.nonFiniteSamples = nonFinite;
    return facts;
  }

  std::string Notes() const override {
    std::string notes;
    if (frames() > 1) {
      notes += std::to_string(frames()) + " frames: Page Down / Page Up step through them.\n";
    }
    if (pagesLeftOut > 0) {
      notes += std::to_string(pagesLeftOut) +
               (pagesLeftOut == 1 ? " page differs from the first in size or samples and is"
                                  : " pages differ from the first in size or samples and are") +
               " not shown.\n";
    }
    if (nonFinite > 0) {
      notes += std::to_string(nonFinite) +
               " samples are not finite numbers (NaN or infinite): shown at level 0.\n";
    }
    return notes;
  }

private:
  std::string path;
  FileHandle file;
  Shape shape;
  std::vector<Page> pages;
  uint32_t pagesLeftOut;
  bool bigEndian;
  LevelMapping mapping;
  uint64_t nonFinite;
  unsigned threads;
};

bool ClaimsTiffContent(const uint8_t* head, size_t size) {
  if (size < 4) return false;
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  return (head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43));
}

bool ClaimsTiffName(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "tif" || extension == "tiff";
}

std::unique_ptr<ImageSource> OpenTiff(const std::string& path, const OpenOptions& options,
                                      LoadResult* result) {
  FileHandle file;
  uint64_t size = 0;
  *result = imaging_internal::OpenImageFile(path, &file, &size);
  if (!result->ok()) return nullptr;
  if (size == 0) {
    *result = {LoadReason::Empty};
    return nullptr;
  }
  uint8_t head[4];
  if (size < sizeof head || !imaging_internal::ReadExactly(file.fd(), head, sizeof head) ||
      !ClaimsTiffContent(head, sizeof head)) {
    *result = RefusedBecause("is not a TIFF file");
    return nullptr;
  }
  TiffHandle tiff(file.fd(), path, "rm");
  TIFF* tif = tiff.get();
  if (tif == nullptr) {
    *result = Damaged(tiff.error());
    return nullptr;
  }
  Shape shape;
  std::vector<Page> pages(1);
  *result = DescribePage(tif, &shape, &pages[0]);
  if (!result->ok()) return nullptr;
  // The frames are the pages like the first; the others (thumbnails, masks) are left out. A
  // damaged directory ends the pages.
  uint32_t leftOut = 0;
  while (TIFFReadDirectory(tif)) {
    Shape other;
    Page page;
    if (DescribePage(tif, &other, &page).ok() && other == shape) {
      pages.push_back(page);
    } else {
      ++leftOut;
    }
  }
  const unsigned threads =
      options.threads != 0 ? options.threads : static_cast<unsigned>(omp_get_max_threads());
  SampleRange range;
  if (NeedsRange(shape.sample)) {
    try {
      for (const Page& page : pages) {
        RangeSink sink{shape, std::vector<SampleRange>(threads)};
        const LoadResult scanned =
            DecodePage(file.fd(), path, page, shape, threads, options.progress, sink);
        if (!scanned.ok()) {
          *result = scanned;
          result->width = shape.width;
          result->height = shape.height;
          return nullptr;
        }
        for (const SampleRange& part : sink.parts) range.Add(part);
      }
    } catch (const std::bad_alloc&) {
      *result = {LoadReason::OutOfMemory};
      return nullptr;
    }
  }
  const bool bigEndian = TIFFIsBigEndian(tif) != 0;
  result->width = shape.width;
  result->height = shape.height;
  return std::make_unique<TiffSource>(path, std::move(file), shape, std::move(pages), leftOut,
                                      bigEndian, range, threads);
}

}  // namespace

const ImageFormat imaging_internal::kTiffFormat = {
    "tiff", "TIFF", "*.tif;*.tiff", ClaimsTiffContent, ClaimsTiffName, OpenTiff,
    "Load TIFF time took %ld ms.\n\n", false,
};
