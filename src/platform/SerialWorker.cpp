// The long-lived job thread behind SerialWorker.
#include <system_error>
#include <utility>

#include "Platform.h"

SerialWorker::~SerialWorker() {
  if (!thread_.joinable()) return;
  Quit();
  thread_.join();
}

void SerialWorker::Quit() {
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->quit = true;
  }
  queue_->wake.notify_one();
}

void SerialWorker::Detach() {
  if (!thread_.joinable()) return;
  Quit();
  thread_.detach();
  queue_ = std::make_shared<Queue>();
}

bool SerialWorker::Post(std::function<void()>& job) {
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&SerialWorker::Run, queue_);
    } catch (const std::system_error&) {
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->wake.notify_one();
  return true;
}

void SerialWorker::Run(std::shared_ptr<Queue> queue) {
  std::unique_lock<std::mutex> lock(queue->mutex);
  for (;;) {
    queue->wake.wait(lock, [&queue] { return queue->quit || !queue->jobs.empty(); });
    if (queue->jobs.empty()) return;  // quit, with nothing left to do
    std::function<void()> job = std::move(queue->jobs.front());
    queue->jobs.pop_front();
    lock.unlock();
    job();
    // The job's captures go before the next wait, not at the next job.
    job = nullptr;
    lock.lock();
  }
}
