// Progress and cancel of the long imaging tasks: every one counts up to the whole, a task
// cancelled before it begins changes nothing, and a write stopped in the middle leaves the old
// file and no temporary.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "../support/SyntheticDicom.h"
#include "Imaging.h"
#include "ImagingTestSupport.h"
#include "Platform.h"

namespace {

// A store of count samples s = i mod 4096, one row high per 1024 samples.
std::unique_ptr<RAWProcessor> Store(uint32_t count) {
  std::string bytes(size_t(count) * 2, '\0');
  for (uint32_t i = 0; i < count; ++i) {
    bytes[2 * size_t(i)] = static_cast<char>(i & 0xFF);
    bytes[2 * size_t(i) + 1] = static_cast<char>((i >> 8) & 0x0F);
  }
  auto store = std::make_unique<RAWProcessor>();
  store->LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<uint32_t>(bytes.size()), count / 1024);
  return store;
}

std::vector<uint16_t> Held(const RAWProcessor& store) {
  const uint16_t* p = store.GetPixels();
  return p ? std::vector<uint16_t>(p, p + store.GetPixelCount()) : std::vector<uint16_t>();
}

// One long task on the files of a folder: true when it did what it was asked.
struct LongTask {
  const char* name;
  std::function<bool(const ScratchFolder& folder, TaskProgress* progress)> run;
};

// The tasks work on the files Prepare writes: a 10 MiB RAW file (three pieces of the read), a
// three-frame DICOM file, and the old targets out.png, out.raw and out.raw.xml.
void Prepare(const ScratchFolder& folder) {
  std::string raw(10u << 20, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i % 251);
  WriteText(folder.File("in.raw"), raw);
  WriteText(folder.File("in.dcm"),
            SyntheticDicom::Of(1, 2, {1, 2, 30, 40, 500, 600}, [](SyntheticDicom& d) {
              d.frames = 3;
            }).Bytes());
  WriteText(folder.File("out.png"), "old picture");
  WriteText(folder.File("out.raw"), "old samples");
  WriteText(folder.File("out.raw.xml"), "old sidecar");
}

std::vector<LongTask> Tasks() {
  return {
      {"16-bit RAW import",
       [](const ScratchFolder& f, TaskProgress* p) {
         RAWProcessor store;
         RawImportOptions options;
         options.height = 1024;
         return ImportRaw(f.File("in.raw"), options, store, p).ok();
       }},
      {"single-byte RAW import",
       [](const ScratchFolder& f, TaskProgress* p) {
         RAWProcessor store;
         RawImportOptions options;
         options.height = 1024;
         options.singleByte = true;
         return ImportRaw(f.File("in.raw"), options, store, p).ok();
       }},
      {"RAW row of the format table",
       [](const ScratchFolder& f, TaskProgress* p) {
         OpenOptions options;
         options.raw.height = 1024;
         options.progress = p;
         LoadResult result;
         const std::unique_ptr<ImageSource> source = OpenImage(f.File("in.raw"), options, &result);
         RAWProcessor store;
         return source != nullptr && source->LoadFrame(0, store, p).ok();
       }},
      {"DICOM open",
       [](const ScratchFolder& f, TaskProgress* p) {
         LoadResult result;
         return DicomFile::Open(f.File("in.dcm"), &result, 1, p) != nullptr;
       }},
      {"PNG write",
       [](const ScratchFolder& f, TaskProgress* p) {
         const std::vector<uint8_t> gray(2048 * 1024, 77);
         return WriteGrayPng(f.File("out.png"), 2048, 1024, PixelStrips(gray.data(), 2048, 2048, 1),
                             nullptr, p);
       }},
      {"RAW write",
       [](const ScratchFolder& f, TaskProgress* p) {
         return WriteRawWithSidecar(f.File("out.raw"), *Store(1u << 20), 1, 1, nullptr, p);
       }},
      {"8-bit conversion",
       [](const ScratchFolder&, TaskProgress* p) {
         std::vector<uint8_t> gray;
         GraySettings settings;
         settings.invert = true;
         return ConvertToGray(*Store(1u << 20), settings, gray, p) && gray.size() == (1u << 20);
       }},
      {"RAW export",
       [](const ScratchFolder& f, TaskProgress* p) {
         return ExportRaw(*Store(1u << 20), 2048, 1024, 1, true, f.File("out.raw"), nullptr,
                          p) == RawExportOutcome::Written;
       }},
  };
}

TEST(TaskProgress, EveryLongTaskCountsUpToTheWhole) {
  for (const LongTask& task : Tasks()) {
    SCOPED_TRACE(task.name);
    ScratchFolder folder;
    Prepare(folder);
    TaskProgress progress;
    EXPECT_EQ(progress.Permille(), 0u);
    ASSERT_TRUE(task.run(folder, &progress));
    EXPECT_EQ(progress.Permille(), 1000u);
    EXPECT_FALSE(progress.Cancelled());
    // Without progress the same work is done.
    ScratchFolder again;
    Prepare(again);
    EXPECT_TRUE(task.run(again, nullptr));
  }
}

TEST(TaskProgress, ATaskCancelledBeforeItBeginsChangesNothing) {
  for (const LongTask& task : Tasks()) {
    SCOPED_TRACE(task.name);
    ScratchFolder folder;
    Prepare(folder);
    const std::vector<std::string> names = folder.Names();
    TaskProgress progress;
    progress.Cancel();
    EXPECT_FALSE(task.run(folder, &progress));
    EXPECT_EQ(folder.Names(), names);  // no temporary
    EXPECT_EQ(ReadText(folder.File("out.png")), "old picture");
    EXPECT_EQ(ReadText(folder.File("out.raw")), "old samples");
    EXPECT_EQ(ReadText(folder.File("out.raw.xml")), "old sidecar");
  }
  // Each says why: the load reason, the DICOM reader's kind, the writer's cause.
  ScratchFolder folder;
  Prepare(folder);
  TaskProgress cancelled;
  cancelled.Cancel();
  RAWProcessor store;
  ASSERT_TRUE(store.LoadFromMemory(reinterpret_cast<const uint8_t*>("\1\0\2\0"), 4, 1));
  RawImportOptions options;
  options.height = 1024;
  const LoadResult raw = ImportRaw(folder.File("in.raw"), options, store, &cancelled);
  EXPECT_EQ(raw.reason, LoadReason::Cancelled);
  EXPECT_EQ(LoadFailureText(raw), "was cancelled");
  EXPECT_EQ(Held(store), (std::vector<uint16_t>{1, 2}));
  LoadResult dicom;
  EXPECT_EQ(DicomFile::Open(folder.File("in.dcm"), &dicom, 1, &cancelled), nullptr);
  EXPECT_EQ(dicom.reason, LoadReason::Cancelled);
  LoadResult opened;
  const std::unique_ptr<DicomFile> file = DicomFile::Open(folder.File("in.dcm"), &opened);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->LoadFrame(1, store, &cancelled).reason, LoadReason::Cancelled);
  EXPECT_EQ(Held(store), (std::vector<uint16_t>{1, 2}));
  std::string why;
  const std::vector<uint8_t> gray(64, 1);
  EXPECT_FALSE(WriteGrayPng(folder.File("out.png"), 8, 8, PixelStrips(gray.data(), 8, 8, 1),
                            &why, &cancelled));
  EXPECT_EQ(why, "was cancelled");
  why.clear();
  EXPECT_FALSE(WriteRawWithSidecar(folder.File("out.raw"), store, 1, 1, &why, &cancelled));
  EXPECT_EQ(why, "was cancelled");
  EXPECT_EQ(ExportRaw(store, 4, 4, 0, false, folder.File("out.raw"), nullptr, &cancelled),
            RawExportOutcome::Cancelled);
}

// Stopped in the middle, by its strip source or by a cancel from another thread, a write
// leaves the old file and no temporary, named or unnamed.
TEST(TaskProgress, AWriteStoppedInTheMiddleLeavesTheOldFile) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    AllowUnnamedTemporaryFiles(unnamed);
    ScratchFolder folder;
    Prepare(folder);
    const std::vector<std::string> names = folder.Names();
    TaskProgress progress;
    const std::vector<uint8_t> gray(4096 * 4096, 9);
    const GrayStripSource pixels = PixelStrips(gray.data(), 4096, 4096, 1);
    int strips = 0;
    std::string why;
    EXPECT_FALSE(WriteGrayPng(
        folder.File("out.png"), 4096, 4096,
        [&](uint32_t first, uint32_t rows, uint8_t* out) {
          if (++strips == 3) progress.Cancel();
          return pixels(first, rows, out);
        },
        &why, &progress));
    EXPECT_EQ(strips, 3);
    EXPECT_EQ(why, "was cancelled");
    EXPECT_GT(progress.Permille(), 0u);
    EXPECT_LT(progress.Permille(), 1000u);

    // 128 MiB of samples: the cancel comes long before the last of them is written.
    const std::unique_ptr<RAWProcessor> store = Store(64u << 20);
    TaskProgress rawProgress;
    std::thread canceller([&rawProgress] {
      while (rawProgress.Permille() == 0) std::this_thread::yield();
      rawProgress.Cancel();
    });
    EXPECT_FALSE(WriteRawWithSidecar(folder.File("out.raw"), *store, 1, 1, nullptr, &rawProgress));
    canceller.join();
    EXPECT_LT(rawProgress.Permille(), 1000u);
    EXPECT_EQ(folder.Names(), names);
    EXPECT_EQ(ReadText(folder.File("out.png")), "old picture");
    EXPECT_EQ(ReadText(folder.File("out.raw")), "old samples");
    EXPECT_EQ(ReadText(folder.File("out.raw.xml")), "old sidecar");
  }
  AllowUnnamedTemporaryFiles(true);
}

}  // namespace
