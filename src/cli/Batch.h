// Works through the inputs of one call: each input is one job, up to `jobs` of them at the
// same time, and their results are handed back in input order whatever order they finish in,
// so the printed output does not depend on the number of jobs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

// What one input gave.
struct JobOutcome {
  JobOutcome() = default;
  JobOutcome(bool ok, std::string text, std::string error)
      : ok(ok), text(std::move(text)), error(std::move(error)) {}
  bool ok = false;
  std::string text;   // for standard output (may be empty)
  std::string error;  // the cause of a failure, one line without the file name
  std::string warning;  // what the input's load left out, done or not (may be empty)
};

// The line "[done/total] name" kept up to date at the bottom of a terminal. Disabled, it
// writes nothing; enabled, every other write to the stream must go through Print so that
// the line is cleared first and redrawn after, and writes to another stream on the same
// terminal must follow a Clear (the next Update draws the line again).
class ProgressLine {
public:
  ProgressLine(std::FILE* stream, bool enabled) : stream(stream), enabled(enabled) {}
  // Shows that `done` of `total` inputs are finished, the last being `name`.
  void Update(size_t done, size_t total, const std::string& name);
  // Writes text (a whole line) above the progress line.
  void Print(const std::string& text);
  // Removes the line; the stream is left as if it had never been there.
  void Clear();

private:
  std::FILE* stream;
  bool enabled;
  std::string shown;  // the line on screen, empty when none
};

// Runs job(i) for every input index i below count on min(jobs, count) threads. Each thread
// gives the 16-bit engine's parallel loops its share of the processors, so jobs x team
// threads stays near the processor count. emit(i, outcome) runs on the calling thread, in
// order of i, as soon as the outcomes up to i are in. Returns the number of failed inputs.
size_t RunBatch(size_t count, unsigned jobs, const std::function<JobOutcome(size_t)>& job,
                const std::function<void(size_t, const JobOutcome&)>& emit);
