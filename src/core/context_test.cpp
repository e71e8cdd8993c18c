#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace olink::core {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context ctx = Context::background();
  EXPECT_FALSE(ctx.done());
  EXPECT_FALSE(ctx.err());
  EXPECT_TRUE(ctx.sleep_for(1ms));
}

TEST(Context, CancelReachesChildrenNotParents) {
  auto parent = with_cancel(Context::background());
  auto child = with_cancel(parent.context());
  auto grandchild = with_cancel(child.context());
  child.cancel();
  EXPECT_FALSE(parent.context().done());
  EXPECT_TRUE(child.context().done());
  EXPECT_TRUE(grandchild.context().done());
  EXPECT_EQ(grandchild.context().err()->code, ErrorCode::kCanceled);
}

TEST(Context, ChildOfEndedParentStartsEnded) {
  auto parent = with_cancel(Context::background());
  parent.cancel();
  auto child = with_timeout(parent.context(), 1h);
  EXPECT_TRUE(child.context().done());
  EXPECT_EQ(child.context().err()->code, ErrorCode::kCanceled);
}

TEST(Context, DeadlineEndsAndFiresCallbacks) {
  auto scope = with_timeout(Context::background(), 30ms);
  std::atomic<bool> fired = false;
  Subscription sub = scope.context().subscribe([&] { fired = true; });
  EXPECT_FALSE(scope.context().sleep_for(5s));
  EXPECT_EQ(scope.context().err()->code, ErrorCode::kDeadline);
  for (int i = 0; i < 200 && !fired; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(fired);
}

TEST(Context, ChildKeepsTheEarlierDeadline) {
  auto parent = with_timeout(Context::background(), 20ms);
  auto child = with_timeout(parent.context(), 1h);
  EXPECT_FALSE(child.context().sleep_for(5s));
  EXPECT_EQ(child.context().err()->code, ErrorCode::kDeadline);
}

TEST(Context, SleepWakesOnCancel) {
  auto scope = with_cancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    scope.cancel();
  });
  auto start = SteadyClock::now();
  EXPECT_FALSE(scope.context().sleep_for(10s));
  EXPECT_LT(SteadyClock::now() - start, 5s);
  canceller.join();
}

TEST(Context, UnsubscribedCallbackNeverRuns) {
  auto scope = with_cancel(Context::background());
  bool ran = false;
  {
    Subscription sub = scope.context().subscribe([&] { ran = true; });
  }
  scope.cancel();
  EXPECT_FALSE(ran);
}

TEST(SignalQueue, HoldsOnePendingSignal) {
  SignalQueue queue;
  auto ctx = Context::background();
  queue.notify();
  queue.notify();
  queue.notify();
  EXPECT_EQ(queue.wait(ctx, 0ms), SignalQueue::Wake::kSignal);
  EXPECT_EQ(queue.wait(ctx, 10ms), SignalQueue::Wake::kTimeout);
}

TEST(SignalQueue, WaitEndsWithTheContext) {
  SignalQueue queue;
  auto scope = with_cancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    scope.cancel();
  });
  EXPECT_EQ(queue.wait(scope.context()), SignalQueue::Wake::kDone);
  canceller.join();
}

TEST(SignalQueue, WakesAWaitingReader) {
  SignalQueue queue;
  std::thread notifier([&] {
    std::this_thread::sleep_for(20ms);
    queue.notify();
  });
  EXPECT_EQ(queue.wait(Context::background(), 10s), SignalQueue::Wake::kSignal);
  notifier.join();
}

TEST(Event, WaitersSeeTheFire) {
  Event event;
  auto ctx = Context::background();
  EXPECT_FALSE(event.wait(ctx, 5ms));
  std::thread firer([&] {
    std::this_thread::sleep_for(10ms);
    event.fire();
  });
  EXPECT_TRUE(event.wait(ctx, 10s));
  EXPECT_TRUE(event.wait(ctx, 0ms));
  firer.join();
}

// A waiter that saw the fire may destroy the event while the firing thread is still in fire().
TEST(Event, AWaiterMayDestroyTheEventOnceFired) {
  std::vector<std::thread> firers;
  for (int i = 0; i < 200; ++i) {
    auto event = std::make_unique<Event>();
    firers.emplace_back([raw = event.get()] { raw->fire(); });
    EXPECT_TRUE(event->wait(Context::background(), 10s));
  }
  for (std::thread& firer : firers) firer.join();
}

}  // namespace
}  // namespace olink::core
