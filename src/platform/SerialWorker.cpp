// The long-lived job thread behind SerialWorker.
#include <system_error>
#include <utility>

#include "Platform.h"

SerialWorker::~SerialWorker() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool SerialWorker::Post(std::function<void()>& job) {
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&SerialWorker::Run, this);
    } catch (const std::system_error&) {
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void SerialWorker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // quit, with nothing left to do
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    // The job's captures go before the next wait, not at the next job.
    job = nullptr;
    lock.lock();
  }
}
