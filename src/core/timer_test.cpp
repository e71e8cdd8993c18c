#include "core/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "testing/testing.h"

namespace olink::core {
namespace {

using namespace std::chrono_literals;

TEST(Timers, RunOnceUnlessStoppedFirst) {
  Event ran, sentinel;
  std::atomic<int> stopped_runs = 0;
  auto stop = after(5ms, [&] { ++stopped_runs; });
  stop();
  auto keep = after(5ms, [&] { ran.fire(); });
  auto last = after(30ms, [&] { sentinel.fire(); });
  ASSERT_TRUE(ran.wait(Context::background(), 10s));
  ASSERT_TRUE(sentinel.wait(Context::background(), 10s));
  keep();  // after it ran: nothing happens
  EXPECT_EQ(stopped_runs, 0);
}

TEST(Timers, ASlowTimerDoesNotHoldOthersBack) {
  // Shared with the slow timer, which may still be leaving its wait when the test ends.
  auto release = std::make_shared<Event>();
  Event later;
  auto slow = after(0ms, [release] { release->wait(Context::background(), 10s); });
  auto quick = after(10ms, [&] { later.fire(); });
  EXPECT_TRUE(later.wait(Context::background(), 10s));
  release->fire();
}

// The timer thread waiting for a late deadline still wakes for an earlier one added after.
TEST(Timers, AnEarlierTimerAddedLaterIsNotHeldBack) {
  Event soon_ran;
  auto late = after(1h, [] {});
  auto context_late = with_timeout(Context::background(), 1h);
  auto soon = after(10ms, [&] { soon_ran.fire(); });
  EXPECT_TRUE(soon_ran.wait(Context::background(), 10s));
  // A context's deadline wakes its subscribers, not only done().
  Event ended;
  auto deadline = with_timeout(Context::background(), 10ms);
  Subscription woken = deadline.context().subscribe([&] { ended.fire(); });
  EXPECT_TRUE(ended.wait(Context::background(), 10s));
  late();
}

// Deadlines and timers are kept by one thread, not one thread each.
TEST(Timers, ManyPendingDeadlinesShareOneThread) {
  { auto warm = with_timeout(Context::background(), 1h); }  // the timer thread itself
  const std::size_t before = olink::testing::thread_count();
  std::vector<CancelScope> scopes;
  std::vector<std::function<void()>> stops;
  for (int i = 0; i < 300; ++i) {
    scopes.push_back(with_timeout(Context::background(), 1h + std::chrono::seconds(i)));
    stops.push_back(after(1h, [] {}));
  }
  EXPECT_LT(olink::testing::thread_count(), before + 5);
  for (auto& stop : stops) stop();
}

TEST(Timers, DeadlinesEndTheirContextsAndNoOthers) {
  auto late = with_timeout(Context::background(), 1h);
  auto soon = with_timeout(Context::background(), 20ms);
  auto sooner = with_timeout(Context::background(), 5ms);
  EXPECT_FALSE(sooner.context().sleep_for(10s));
  EXPECT_EQ(sooner.context().err()->code, ErrorCode::kDeadline);
  EXPECT_FALSE(soon.context().sleep_for(10s));
  EXPECT_EQ(soon.context().err()->code, ErrorCode::kDeadline);
  EXPECT_FALSE(late.context().done());
}

}  // namespace
}  // namespace olink::core
