#include "relay/call_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace olink::relay {
namespace {

using namespace std::chrono_literals;

// Calls that wait until the test lets them end, noting the order they began in.
struct Held {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<int> begun;
  int running = 0;
  int most_at_once = 0;
  bool released = false;

  void call(int n) {
    std::unique_lock<std::mutex> lock(mu);
    begun.push_back(n);
    most_at_once = std::max(most_at_once, ++running);
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    --running;
  }

  // False when fewer than `count` began within a generous time.
  bool wait_begun(std::size_t count) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, 30s, [&] { return begun.size() >= count; });
  }

  void release() {
    std::lock_guard<std::mutex> guard(mu);
    released = true;
    changed.notify_all();
  }
};

// Calls beyond the processors' share wait while the calls before them run: calls that
// do not end must still each get a thread, up to the limit, and the rest follow once
// they end.
TEST(CallQueue, CallsThatWaitLongEachGetAThreadUpToTheLimitThenTheRest) {
  constexpr int kLimit = 12;
  constexpr int kBeyond = 5;
  auto held = std::make_shared<Held>();
  {
    CallQueue calls(kLimit);
    for (int n = 0; n < kLimit + kBeyond; ++n) calls.run([held, n] { held->call(n); });
    ASSERT_TRUE(held->wait_begun(kLimit));
    {
      std::lock_guard<std::mutex> guard(held->mu);
      EXPECT_EQ(held->begun.size(), static_cast<std::size_t>(kLimit));
    }
    held->release();
    ASSERT_TRUE(held->wait_begun(kLimit + kBeyond));
  }
  std::lock_guard<std::mutex> guard(held->mu);
  EXPECT_EQ(held->most_at_once, kLimit);
  // Released together, they race to begin; the order they were taken in is the
  // loopback test's to check.
  std::vector<int> last(held->begun.end() - kBeyond, held->begun.end());
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<int>{kLimit, kLimit + 1, kLimit + 2, kLimit + 3, kLimit + 4}));
}

// One call at a time while calls keep a processor busy; one that waits on something
// holds up none of those behind it.
TEST(CallQueue, ACallThatWaitsHoldsUpNoneBehindIt) {
  auto held = std::make_shared<Held>();
  auto done = std::make_shared<std::atomic<int>>(0);
  {
    CallQueue calls(64, 1);
    calls.run([held] { held->call(0); });
    ASSERT_TRUE(held->wait_begun(1));
    constexpr int kQuick = 20;
    for (int n = 0; n < kQuick; ++n) calls.run([held, done] {
      std::lock_guard<std::mutex> guard(held->mu);
      ++*done;
      held->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(held->mu);
    EXPECT_TRUE(held->changed.wait_for(lock, 30s, [&] { return *done == kQuick; }));
    EXPECT_EQ(held->running, 1);
  }
  held->release();
}

}  // namespace
}  // namespace olink::relay
