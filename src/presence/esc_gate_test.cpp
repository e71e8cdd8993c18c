#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "presence/presence.h"
#include "testing/timers.h"

namespace olink::presence {
namespace {

using namespace std::chrono_literals;

using olink::testing::ManualTimers;

// Fires the one armed timer, which must last `delay`.
void fire_armed(ManualTimers& timers, core::SteadyClock::duration delay) {
  auto live = timers.armed();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]->delay, delay);
  live[0]->cancelled = true;
  live[0]->fn();
}

using Calls = std::vector<std::string>;

class Gate : public ::testing::Test {
 protected:
  std::unique_ptr<EscGate> make(core::SteadyClock::duration after = {}) {
    return std::make_unique<EscGate>(EscGateOptions{
        .hold = [this] { calls.push_back("hold"); },
        .release = [this] { calls.push_back("release"); },
        .changed = [this] { calls.push_back(gate->held() ? "changed:held" : "changed:free"); },
        .after = after,
        .schedule = timers.scheduler(),
    });
  }
  void SetUp() override { gate = make(); }

  Calls take() { return std::exchange(calls, {}); }

  ManualTimers timers;
  Calls calls;
  std::unique_ptr<EscGate> gate;
};

const Calls kHeld{"hold", "changed:held"};
const Calls kReleased{"release", "changed:free"};

TEST_F(Gate, OutsideASessionBeginNeverHolds) {
  gate->begin(false);
  gate->begin(false);
  gate->end();
  gate->end();
  EXPECT_FALSE(gate->held());
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(timers.armed().empty());
}

TEST_F(Gate, ASessionWithoutCallsHoldsThenReleasesAfterTwentySeconds) {
  gate->started();
  EXPECT_TRUE(gate->held());
  EXPECT_EQ(take(), kHeld);
  fire_armed(timers, 20s);
  EXPECT_FALSE(gate->held());
  EXPECT_EQ(take(), kReleased);
}

TEST_F(Gate, OverlappingCallsHoldUntilAfterTheLastEnds) {
  gate->started();
  gate->begin(true);
  gate->begin(true);
  EXPECT_TRUE(timers.armed().empty()) << "work cancels the session start's release";
  gate->end();
  EXPECT_TRUE(timers.armed().empty()) << "one call still works";
  gate->end();
  EXPECT_EQ(take(), kHeld) << "held once";
  fire_armed(timers, 20s);
  EXPECT_EQ(take(), kReleased);
}

TEST_F(Gate, ACallSoonAfterTheLastCancelsThePendingRelease) {
  gate->started();
  gate->begin(true);
  gate->end();
  auto pending = timers.armed();
  ASSERT_EQ(pending.size(), 1u);
  gate->begin(true);
  EXPECT_TRUE(pending[0]->cancelled);
  pending[0]->fn();  // had it fired anyway, its generation is gone
  EXPECT_TRUE(gate->held());
  EXPECT_EQ(take(), kHeld);
}

TEST_F(Gate, AReleaseDueWhileWorkRunsDoesNothing) {
  gate->started();
  auto pending = timers.armed();
  gate->begin(true);
  pending[0]->fn();
  EXPECT_TRUE(gate->held());
}

TEST_F(Gate, StoppedReleasesAtOnceAndTheTimerLaterDoesNothing) {
  gate->started();
  auto pending = timers.armed();
  take();
  gate->stopped();
  EXPECT_FALSE(gate->held());
  EXPECT_EQ(take(), kReleased);
  EXPECT_TRUE(pending[0]->cancelled);
  pending[0]->fn();
  EXPECT_TRUE(calls.empty());
}

TEST_F(Gate, StoppedWhenNotHeldReleasesNothing) {
  gate->stopped();
  EXPECT_TRUE(calls.empty());
}

TEST_F(Gate, WorkInASessionThatIdledHoldsAgain) {
  gate->started();
  fire_armed(timers, 20s);
  take();
  gate->begin(true);
  EXPECT_EQ(take(), kHeld);
  gate->end();
  fire_armed(timers, 20s);
  EXPECT_EQ(take(), kReleased);
}

TEST_F(Gate, RenewedSessionWhileHeldOnlyMovesTheRelease) {
  gate->started();
  take();
  auto first = timers.armed();
  gate->started();
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(first[0]->cancelled);
  fire_armed(timers, 20s);
  EXPECT_EQ(take(), kReleased);
}

TEST_F(Gate, ASessionStartDuringWorkWaitsForTheWorkToEnd) {
  gate->begin(false);
  gate->started();
  EXPECT_EQ(take(), kHeld);
  EXPECT_TRUE(timers.armed().empty());
  gate->end();
  fire_armed(timers, 20s);
  EXPECT_EQ(take(), kReleased);
}

TEST_F(Gate, EndNeverCountsBelowZero) {
  gate->end();
  gate->end();
  gate->started();
  EXPECT_EQ(timers.armed().size(), 1u) << "no call counts as at work";
}

TEST_F(Gate, TheWaitAfterWorkIsSettable) {
  for (auto [after, want] : {std::pair{core::SteadyClock::duration(5s), core::SteadyClock::duration(5s)},
                             {core::SteadyClock::duration::zero(), core::SteadyClock::duration(20s)},
                             {core::SteadyClock::duration(-1s), core::SteadyClock::duration(20s)}}) {
    gate = make(after);
    gate->started();
    fire_armed(timers, want);
  }
}

TEST_F(Gate, WithoutWhenNotHeldJustRunsTheAction) {
  bool ran = false;
  auto result = gate->without([&]() -> core::Status {
    ran = true;
    return core::fail("typing failed");
  });
  EXPECT_TRUE(ran);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "typing failed");
  EXPECT_TRUE(calls.empty());
}

TEST_F(Gate, WithoutLetsEscGoForTheActionOnlyAndTellsNoOne) {
  gate->started();
  take();
  auto result = gate->without([&]() -> core::Status {
    calls.push_back("action");
    return {};
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(take(), (Calls{"release", "action", "hold"}));
  EXPECT_TRUE(gate->held());
}

TEST_F(Gate, WithoutDoesNotHoldAgainWhenTheSessionEndedMeanwhile) {
  gate->started();
  take();
  auto result = gate->without([&]() -> core::Status {
    gate->stopped();
    return {};
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(take(), (Calls{"release", "release", "changed:free"}));
  EXPECT_FALSE(gate->held());
}

// The real timer thread: the release comes by itself, and the display's redraw may
// ask the gate while being told.
TEST(GateWithRealTimers, ReleasesByItself) {
  std::atomic<int> released{0};
  std::unique_ptr<EscGate> gate;
  gate = std::make_unique<EscGate>(EscGateOptions{
      .changed = [&] {
        if (!gate->held()) released++;
      },
      .after = 10ms,
  });
  gate->started();
  for (int i = 0; i < 2000 && released == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(gate->held());
}

TEST(GateWithRealTimers, DestroyedWithAReleasePendingNeverReleases) {
  auto released = std::make_shared<std::atomic<int>>(0);
  {
    EscGate gate({.release = [released] { (*released)++; }, .after = 1ms});
    gate.started();
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(*released, 0);
}

}  // namespace
}  // namespace olink::presence

namespace olink::presence {
namespace {

// The release timer's Release is slow (the key's thread is joined); a call that begins
// meanwhile must still leave Esc held, not released by the late Release.
TEST(GateOrder, AReleaseStillRunningWhenWorkBeginsEndsHeld) {
  ManualTimers timers;
  std::mutex mu;
  std::vector<std::string> device;  // what the key was told, in order
  std::promise<void> releasing, let_go;
  std::shared_future<void> let_go_future = let_go.get_future().share();
  EscGate gate({.hold = [&] { std::lock_guard lock(mu); device.push_back("hold"); },
                .release =
                    [&] {
                      releasing.set_value();
                      let_go_future.wait();
                      std::lock_guard lock(mu);
                      device.push_back("release");
                    },
                .schedule = timers.scheduler()});
  gate.started();
  auto pending = timers.armed();
  ASSERT_EQ(pending.size(), 1u);
  std::thread timer(pending[0]->fn);
  releasing.get_future().wait();
  gate.begin(true);  // while the Release is still under way
  let_go.set_value();
  timer.join();
  EXPECT_TRUE(gate.held());
  std::lock_guard lock(mu);
  ASSERT_FALSE(device.empty());
  EXPECT_EQ(device.back(), "hold") << "Esc must be held at the end";
}

}  // namespace
}  // namespace olink::presence
