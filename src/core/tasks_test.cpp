#include "core/tasks.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "testing/testing.h"

namespace olink::core {
namespace {

thread_local bool started_here = false;

// Shared with the threads, which may still be leaving a latch as the test ends.
struct Seen {
  std::mutex mu;
  int starts = 0;
  std::set<std::thread::id> threads;
  bool each_after_start = true;
  olink::testing::Latch together{3};  // three at once need three threads
  olink::testing::Latch first{3};
  olink::testing::Latch second{3};

  void note() {
    std::lock_guard<std::mutex> guard(mu);
    threads.insert(std::this_thread::get_id());
    each_after_start = each_after_start && started_here;
  }
};

TEST(Tasks, EveryThreadMadeRunsTheStartOnceBeforeItsTasks) {
  auto seen = std::make_shared<Seen>();
  Tasks tasks([seen] {
    started_here = true;
    std::lock_guard<std::mutex> guard(seen->mu);
    ++seen->starts;
  });
  for (int i = 0; i < 3; ++i) {
    tasks.run([seen] {
      seen->note();
      seen->together.arrive_and_wait();
      seen->first.count_down();
    });
  }
  seen->first.wait();
  // Threads idle by now serve these, or new ones.
  for (int i = 0; i < 3; ++i) {
    tasks.run([seen] {
      seen->note();
      seen->second.count_down();
    });
  }
  seen->second.wait();
  std::lock_guard<std::mutex> guard(seen->mu);
  EXPECT_TRUE(seen->each_after_start);
  EXPECT_GE(seen->threads.size(), 3u);
  EXPECT_EQ(seen->starts, static_cast<int>(seen->threads.size()));
}

// A task's captures must not live on in an idle thread until its next task, or until it
// ends half a minute later: the owner of what they hold may be waiting for it to go.
TEST(Tasks, WhatATaskHoldsGoesAsItEnds) {
  auto gone = std::make_shared<std::promise<void>>();
  auto went = gone->get_future();
  Tasks tasks;
  {
    std::shared_ptr<int> held(new int(1), [gone](int* value) {
      delete value;
      gone->set_value();
    });
    tasks.run([held] {});
  }
  EXPECT_EQ(went.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace olink::core
