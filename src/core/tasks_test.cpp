#include "core/tasks.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace olink::core {
namespace {

thread_local bool started_here = false;

TEST(Tasks, EveryThreadMadeRunsTheStartOnceBeforeItsTasks) {
  std::mutex mu;
  int starts = 0;
  std::set<std::thread::id> threads;
  bool each_after_start = true;
  Tasks tasks([&] {
    started_here = true;
    std::lock_guard<std::mutex> guard(mu);
    ++starts;
  });
  const auto note = [&] {
    std::lock_guard<std::mutex> guard(mu);
    threads.insert(std::this_thread::get_id());
    each_after_start = each_after_start && started_here;
  };
  {
    std::latch together(3), done(3);  // three at once need three threads
    for (int i = 0; i < 3; ++i) {
      tasks.run([&] {
        note();
        together.arrive_and_wait();
        done.count_down();
      });
    }
    done.wait();
  }
  std::latch done(3);  // threads idle by now serve these, or new ones
  for (int i = 0; i < 3; ++i) {
    tasks.run([&] {
      note();
      done.count_down();
    });
  }
  done.wait();
  std::lock_guard<std::mutex> guard(mu);
  EXPECT_TRUE(each_after_start);
  EXPECT_GE(threads.size(), 3u);
  EXPECT_EQ(starts, static_cast<int>(threads.size()));
}

}  // namespace
}  // namespace olink::core
