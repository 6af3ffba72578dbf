// The job thread: order, one lasting thread of its own, the jobs left at destruction, and a
// thread let go with a job that cannot be stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "Platform.h"

namespace {

TEST(SerialWorkerTest, RunsTheJobsInOrderOnOneLastingThreadOfItsOwn) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::promise<void> done;
  {
    SerialWorker worker;
    for (int i = 0; i < 50; ++i) {
      std::function<void()> job = [&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
        thread_local int jobsSeenHere = 0;
        // What a job leaves behind on its thread is still there for the next one.
        EXPECT_EQ(jobsSeenHere++, i);
        if (i == 49) done.set_value();
      };
      ASSERT_TRUE(worker.Post(job));
    }
    done.get_future().wait();
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (const std::thread::id id : threads) {
    EXPECT_EQ(id, threads[0]);
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(SerialWorkerTest, DestructionRunsTheQueuedJobsFirst) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    SerialWorker worker;
    // The first job holds the thread, so the others are still queued when destruction begins.
    std::function<void()> first = [&ran, released] {
      released.wait();
      ++ran;
    };
    ASSERT_TRUE(worker.Post(first));
    for (int i = 0; i < 3; ++i) {
      std::function<void()> job = [&ran] { ++ran; };
      ASSERT_TRUE(worker.Post(job));
    }
    release.set_value();
  }
  EXPECT_EQ(ran.load(), 4);
}

// A detached thread keeps its running job and the jobs queued behind it; the next job gets a
// new thread at once, and the worker goes without waiting for the detached one.
TEST(SerialWorkerTest, DetachLeavesTheRunningJobItsThreadAndStartsANewOne) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto ran = std::make_shared<std::atomic<int>>(0);
  std::promise<std::thread::id> firstThread, newThread;
  std::promise<void> detachedDone;
  {
    SerialWorker worker;
    std::function<void()> stuck = [ran, released, &firstThread] {
      firstThread.set_value(std::this_thread::get_id());
      released.wait();
      ++*ran;
    };
    ASSERT_TRUE(worker.Post(stuck));
    std::function<void()> queued = [ran, &detachedDone] {
      ++*ran;
      detachedDone.set_value();
    };
    ASSERT_TRUE(worker.Post(queued));
    const std::thread::id stuckOn = firstThread.get_future().get();
    worker.Detach();
    std::function<void()> next = [&newThread] { newThread.set_value(std::this_thread::get_id()); };
    ASSERT_TRUE(worker.Post(next));
    const std::thread::id nextOn = newThread.get_future().get();
    EXPECT_NE(nextOn, stuckOn);
    EXPECT_EQ(ran->load(), 0);  // the detached thread is still held
  }
  release.set_value();
  detachedDone.get_future().wait();
  EXPECT_EQ(ran->load(), 2);
}

}  // namespace
