#include "Batch.h"

#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform.h"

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

// A job that runs out of memory or cannot start a thread fails alone instead of ending the
// whole call. The texts of those failures are made before the job runs: a job that has used up
// the memory leaves none for a new text, and a throw from the handler would end the process.
JobOutcome Guarded(const std::function<JobOutcome(size_t)>& job, size_t i) {
  JobOutcome outOfMemory{false, std::string(), "not enough memory"};
  JobOutcome noThread{false, std::string(), "no thread could be started: "};
  try {
    return job(i);
  } catch (const std::bad_alloc&) {
    return outOfMemory;
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::resource_unavailable_try_again) {
      return {false, std::string(), e.what()};
    }
    try {
      noThread.error += e.code().message();
    } catch (const std::bad_alloc&) {
    }
    return noThread;
  } catch (const std::exception& e) {
    return {false, std::string(), e.what()};
  }
}

// How many threads a team of at most `wanted` can have now: the calling thread and the
// helpers that could be started beside it, all at the same time (they end at once).
unsigned StartableTeam(unsigned wanted) {
  std::vector<pthread_t> helpers;
  helpers.reserve(wanted);
  while (helpers.size() + 1 < wanted) {
    pthread_t helper;
    if (pthread_create(&helper, nullptr, [](void*) -> void* { return nullptr; }, nullptr) != 0) {
      break;
    }
    helpers.push_back(helper);
  }
  for (const pthread_t helper : helpers) pthread_join(helper, nullptr);
  return static_cast<unsigned>(helpers.size()) + 1;
}

// Gives the engine's parallel loops started from the calling thread a team of at most
// `wanted` threads. libgomp ends the process when it cannot start a thread of a team, and
// keeps a team's threads for the next loop of the same size; so the team is started here,
// once, only as large as threads could be started for just before (the helpers' stacks are
// reused for it). The caller makes sure that nothing else starts threads or takes memory
// meanwhile. A team of 1 needs no thread.
void StartTeam(unsigned wanted) {
  const unsigned team = StartableTeam(wanted);
  omp_set_num_threads(static_cast<int>(team));
  if (team > 1) {
    // A region with nothing to do would be left out by the compiler.
    std::atomic<unsigned> joined{0};
#pragma omp parallel
    joined.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

size_t RunBatch(size_t count, unsigned jobs, const std::function<JobOutcome(size_t)>& job,
                const std::function<void(size_t, const JobOutcome&)>& emit) {
  if (count == 0) return 0;
  const unsigned wanted = static_cast<unsigned>(std::min<size_t>(std::max(jobs, 1u), count));
  const unsigned processors = UsableProcessorCount();

  std::vector<JobOutcome> outcomes(count);
  std::vector<char> finished(count, 0);
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<size_t> next{0};
  // Set once every job thread that could be started has been: how many there are and the
  // team each may have. The teams are then started one at a time, before any job runs.
  bool allStarted = false;
  unsigned started = 0;
  unsigned team = 1;
  unsigned teamsStarted = 0;

  std::vector<std::thread> workers;
  workers.reserve(wanted);
  std::string whyFewer;
  for (unsigned t = 0; t < wanted; ++t) {
    try {
      workers.emplace_back([&] {
        {
          std::unique_lock<std::mutex> guard(lock);
          changed.wait(guard, [&] { return allStarted; });
          StartTeam(team);
          ++teamsStarted;
          changed.notify_all();
          changed.wait(guard, [&] { return teamsStarted == started; });
        }
        for (size_t i = next++; i < count; i = next++) {
          JobOutcome outcome = Guarded(job, i);
          std::lock_guard<std::mutex> guard(lock);
          outcomes[i] = std::move(outcome);
          finished[i] = 1;
          changed.notify_all();
        }
      });
    } catch (const std::system_error& e) {
      whyFewer = e.code().message();
      break;
    }
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    started = static_cast<unsigned>(workers.size());
    team = std::max(1u, processors / std::max(started, 1u));
    allStarted = true;
    changed.notify_all();
  }
  if (started < wanted) {
    std::fprintf(stderr,
                 "quorvel-cli: warning: %u of %u jobs could be started (%s); the inputs run %u "
                 "at a time\n",
                 started, wanted, whyFewer.c_str(), std::max(started, 1u));
  }
  // Without a job thread the inputs are worked through here, one after the other.
  if (started == 0) StartTeam(team);

  size_t failed = 0;
  for (size_t i = 0; i < count; ++i) {
    JobOutcome outcome;
    if (started == 0) {
      outcome = Guarded(job, i);
    } else {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return finished[i] != 0; });
      outcome = std::move(outcomes[i]);
    }
    if (!outcome.ok) ++failed;
    emit(i, outcome);
  }
  for (std::thread& worker : workers) worker.join();
  return failed;
}
