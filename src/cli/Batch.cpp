/*
 * Spreads the jobs of one call over worker threads and hands their outcomes to the calling thread
 * in input order. Workers draw indexes from a shared counter and store each outcome in its own
 * slot under a mutex; the calling thread waits for slot 0, then slot 1 and so on, and emits each
 * with the mutex released. The progress line remembers the text on screen, so that other output
 * can erase it and put it back.
 */
#include "Batch.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

void ProgressLine::Update(size_t done, size_t total, const std::string& name) {
  if (!enabled) return;
  const std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "] " + name;
  // "\r" and clear-to-end keep the line in place however long the previous one was.
  std::fprintf(stream, "\r\033[K%s", line.c_str());
  std::fflush(stream);
  shown = line;
}

void ProgressLine::Print(const std::string& text) {
  if (enabled && !shown.empty()) std::fputs("\r\033[K", stream);
  std::fputs(text.c_str(), stream);
  if (enabled && !shown.empty()) std::fputs(shown.c_str(), stream);
  std::fflush(stream);
}

void ProgressLine::Clear() {
  if (!enabled || shown.empty()) return;
  std::fputs("\r\033[K", stream);
  std::fflush(stream);
  shown.clear();
}

namespace {

// A job that runs out of memory fails alone instead of ending the whole call.
JobOutcome Guarded(const std::function<JobOutcome(size_t)>& job, size_t i) {
  try {
    return job(i);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, so that the cause reads the same whatever
    // what() would say.
    return {false, std::string(), "not enough memory"};
  } catch (const std::exception& e) {
    return {false, std::string(), e.what()};
  }
}

}  // namespace

size_t RunBatch(size_t count, unsigned jobs, const std::function<JobOutcome(size_t)>& job,
                const std::function<void(size_t, const JobOutcome&)>& emit) {
  if (count == 0) return 0;
  const unsigned threads = static_cast<unsigned>(std::min<size_t>(std::max(jobs, 1u), count));
  // With 8 processors and 3 threads each team gets 8 / 3 = 2; with more threads than processors
  // the quotient is 0 and is raised to 1.
  const int team = std::max(1, omp_get_num_procs() / static_cast<int>(threads));

  std::vector<JobOutcome> outcomes(count);
  std::vector<char> finished(count, 0);
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<size_t> next{0};

  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // Per thread: the engine's teams started from this thread take this many threads.
      omp_set_num_threads(team);
      for (size_t i = next++; i < count; i = next++) {
        JobOutcome outcome = Guarded(job, i);
        std::lock_guard<std::mutex> guard(lock);
        outcomes[i] = std::move(outcome);
        finished[i] = 1;
        changed.notify_one();
      }
    });
  }

  size_t failed = 0;
  for (size_t i = 0; i < count; ++i) {
    JobOutcome outcome;
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return finished[i] != 0; });
      outcome = std::move(outcomes[i]);
    }
    if (!outcome.ok) ++failed;
    emit(i, outcome);
  }
  // All outcomes are in by now, but a std::thread destroyed while still joinable would end the
  // program.
  for (std::thread& worker : workers) worker.join();
  return failed;
}
