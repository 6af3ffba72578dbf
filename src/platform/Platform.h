// Quorvel's small operating-system layer, toolkit-free half: text conversion, timing, the
// system language and processor checks behind one header, so that another platform is one new
// source file. Engines, loaders and writers use only this half; the dialogs and window services
// that need the toolkit are in PlatformUi.h.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Text conversion between narrow UTF-8 paths and wide strings. Both are independent of the
// process locale. Each direction keeps one process-wide result buffer: a call frees the
// previous result of the same direction and returns a new zero-filled one, so a result is
// valid only until the next call in the same direction (copy it to keep it). A null input
// gives a null result. Invalid UTF-8 bytes become U+FFFD; wide values that are not Unicode
// scalar values become "?". Not thread-safe, like the buffers they share.
wchar_t* ToWide(const char* narrow);
char* ToNarrow(const wchar_t* wide);

// ---- Time (PlatformSystem.cpp) ----
// Milliseconds since an arbitrary start, wrapping at 2^32 like a tick counter.
uint32_t TickCount();
// Replaces the tick counter, for tests that need time to stand still or jump: while set,
// TickCount returns what the hook returns. Pass nullptr for the real counter again.
void SetTickCountHook(std::function<uint32_t()> hook);
void SleepMilliseconds(unsigned milliseconds);

// ---- System language (PlatformSystem.cpp) ----
// Language identifier of a locale name such as "ja_JP.UTF-8": the primary language in the
// low 8 bits (ja 0x11, ko 0x12, zh 0x04, de 0x07, en 0x09, ...) and the region above it;
// 0 for "C", "POSIX", an empty or null name and unknown languages.
unsigned LanguageIdFromLocaleName(const char* name);
// The same for the environment's locale: the first non-empty of LC_ALL, LC_MESSAGES, LANG.
unsigned SystemLanguageId();

// ---- Processor (PlatformSystem.cpp) ----
// What the processor identification instruction reports.
struct CpuIdentity {
  uint32_t maxBasicLeaf = 0;  // leaf 0, EAX
  char vendor[13] = {};       // leaf 0, EBX EDX ECX
  uint32_t featuresEcx = 0;   // leaf 1, ECX
};
CpuIdentity ReadCpuIdentity();
// True when the processor is one this build runs on: a basic leaf above 0, a vendor string
// beginning "Genu" or "Auth", and SSE3, SSE4.1, SSE4.2 and AVX in the leaf-1 flags.
bool CpuSupported(const CpuIdentity& cpu);
// CpuSupported(ReadCpuIdentity()).
bool CheckCpuFeatures();
// The processors this process may run on (its affinity mask, as taskset sets it); at least 1.
unsigned UsableProcessorCount();

// ---- Numbers in text (TextConvert.cpp) ----
// The leading decimal number of text like atoi (0 when there is none or text is null), but
// limited to the int range instead of overflowing.
int LeadingNumber(const char* text);

// ---- File replacement (FileReplacement.cpp) ----
// The one way the program writes a file: the new content goes into a temporary file in the
// target's folder (an unnamed one where the file system allows it, else an exclusive name
// ".<target name>.<pid>.<serial>.tmp"), every write, the fsync and the close are checked, and
// only then does the file take the target's name in one rename. So the target is always either
// the old file or the complete new one, also after a crash or kill -9 at any moment.
//   - A symbolic link as target is followed: the file it points to is replaced, the link stays.
//   - A replaced file keeps its permission bits (and, for root, its owner and group).
//   - An existing target that is not a regular file, or one we may not write (no write
//     permission for us; for root: no write bit at all, as the system treats execute bits), is
//     refused and left untouched.
//   - On any failure nothing changes and no temporary file stays behind.
//   - Named temporaries of that pattern left beside the target by processes that no longer
//     run (a kill during a write) are removed at the next replacement of that target.
// `why` (may be null) receives a short English cause on failure ("is a folder", "permission
// denied", "No space left on device", ...). All of these may run on any thread, for different
// targets at the same time; nothing here uses the shared text-conversion buffers.

// Writes the whole new content into fd, an empty file open for writing (never closes it);
// false abandons the replacement. WriteAllBytes helps with the writes.
using FileContentWriter = std::function<bool(int fd)>;

// Replaces path with what `write` produces. True when the new file is in place.
bool ReplaceFile(const std::string& path, const FileContentWriter& write, std::string* why);
// Replaces two files as one change, for data that must not stand without its companion:
// both are written completely under temporary names first, then `first` is renamed into
// place and `second` after it. Should the second rename still fail, the old `first` is put
// back, so on failure both old files stay as they were (and a missing one stays missing).
bool ReplaceFilePair(const std::string& first, const FileContentWriter& writeFirst,
                     const std::string& second, const FileContentWriter& writeSecond,
                     std::string* why);
// The checks ReplaceFile makes before it writes anything: true when path (followed through
// links) is missing, or is a regular file we may write in a folder that takes new files.
bool TargetReplaceable(const std::string& path, std::string* why);
// Writes size bytes to fd, continuing after short writes and interruptions; false on an error.
bool WriteAllBytes(int fd, const void* bytes, size_t size);
// For tests: false makes every replacement use a named temporary file, as on file systems
// without unnamed ones; true (the default) uses unnamed files where possible.
void AllowUnnamedTemporaryFiles(bool allowed);

// ---- Background work (SerialWorker.cpp) ----
// One long-lived thread that runs the jobs posted to it one after another, in the order they
// were posted. The thread starts with the first job and stays for the next ones, so whatever a
// job's libraries set up per thread (an OpenMP team, a malloc arena) is there for the next job:
// it is neither paid for again nor needed again at a moment when memory is short.
// Destruction runs the jobs still queued, then ends and joins the thread. Post, Detach and the
// destructor are for one owning thread; the jobs run on the worker's.
class SerialWorker {
public:
  SerialWorker() = default;
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues job. False, with job left as it was, when the thread could not be started.
  bool Post(std::function<void()>& job);
  // Lets the thread go: it runs the jobs already queued and ends by itself, never joined, while
  // the next Post starts a new thread. For a job that cannot be stopped (a decoder in one call)
  // and must not hold up the jobs after it; its own captures must keep what it uses alive.
  void Detach();

private:
  // What the thread uses; a detached thread keeps its own.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool quit = false;
  };
  static void Run(std::shared_ptr<Queue> queue);
  // Asks the thread to end once its queue is empty.
  void Quit();

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::thread thread_;
};
