// The batch runner: outcomes in input order whatever the jobs, the causes of jobs that throw,
// and each job thread's share of the processors.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Batch.h"
#include "Platform.h"

namespace {

struct Emitted {
  std::vector<size_t> order;
  std::vector<JobOutcome> outcomes;
};

// Runs the batch and records each outcome in the order it is delivered. The callback appends
// without a lock, so it relies on outcomes being delivered one at a time.
Emitted RunAll(size_t count, unsigned jobs, const std::function<JobOutcome(size_t)>& job,
            size_t* failed) {
  Emitted seen;
  *failed = RunBatch(count, jobs, job, [&](size_t i, const JobOutcome& outcome) {
    seen.order.push_back(i);
    seen.outcomes.push_back(outcome);
  });
  return seen;
}

TEST(RunBatch, EachJobThreadsTeamIsItsShareOfTheProcessors) {
  const unsigned processors = UsableProcessorCount();
  // The last count exceeds the processors, which exercises the lower bound of the share.
  for (const unsigned jobs : {1u, 2u, 3u, processors, processors + 3}) {
    size_t failed = 0;
    const Emitted seen = RunAll(3 * jobs, jobs, [](size_t) {
      int team = 0;
#pragma omp parallel
      {
#pragma omp single
        // One thread of the team writes the shared variable, so the write does not race.
        team = omp_get_num_threads();
      }
      return JobOutcome{true, std::to_string(team), std::string()};
    }, &failed);
    EXPECT_EQ(failed, 0u);
    // With 8 processors, 3 jobs get 2 threads each; 11 jobs would get 0, which is raised to 1.
    const unsigned share = std::max(1u, processors / jobs);
    for (const JobOutcome& outcome : seen.outcomes) {
      EXPECT_EQ(outcome.text, std::to_string(share)) << jobs << " jobs";
    }
  }
}

TEST(RunBatch, OutcomesComeInInputOrderWithTheCausesOfWhatJobsThrow) {
  // The index modulo 4 picks the result, so successes and the three kinds of exception alternate
  // through the batch.
  const auto job = [](size_t i) -> JobOutcome {
    switch (i % 4) {
      case 1: throw std::bad_alloc();
      case 2:
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      case 3: throw std::runtime_error("the job's own words");
    }
    return JobOutcome{true, "ok " + std::to_string(i), std::string()};
  };
  for (const unsigned jobs : {1u, 4u, 16u}) {
    size_t failed = 0;
    const Emitted seen = RunAll(20, jobs, job, &failed);
    // Each remainder occurs five times in 20 jobs and three of the four throw, giving 15.
    EXPECT_EQ(failed, 15u);
    // Fatal on a mismatch, because the loop below indexes both vectors up to 19.
    ASSERT_EQ(seen.order.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
      EXPECT_EQ(seen.order[i], i);
      const JobOutcome& outcome = seen.outcomes[i];
      switch (i % 4) {
        case 0: EXPECT_EQ(outcome.text, "ok " + std::to_string(i)); break;
        case 1: EXPECT_EQ(outcome.error, "not enough memory"); break;
        case 2:
          // Only the prefix is compared, since the rest is the system's own wording.
          EXPECT_EQ(outcome.error.rfind("no thread could be started: ", 0), 0u) << outcome.error;
          break;
        case 3: EXPECT_EQ(outcome.error, "the job's own words"); break;
      }
    }
  }
}

}  // namespace
