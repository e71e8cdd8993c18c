#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "awake/awake.h"

namespace olink::awake {
namespace {

using namespace std::chrono_literals;

// A hold that waits until the test lets it finish, as one on a slow bus would.
struct SlowHold {
  std::promise<void> entered, finish;
  std::future<void> entered_future = entered.get_future();
  std::shared_future<void> finished = finish.get_future().share();
};

// Counts the requests; `in_force` tells whether one is in force now.
struct Requests {
  std::atomic<int> holds{0}, releases{0};
  std::atomic<bool> in_force{false};
  std::atomic<bool> fail{false};
  std::shared_ptr<SlowHold> slow;  // set before the first hold, for one hold only
};

struct FakeHolder : Holder {
  explicit FakeHolder(std::shared_ptr<Requests> r) : requests(std::move(r)) {}
  std::shared_ptr<Requests> requests;
  core::Status hold() override {
    if (requests->slow) {
      requests->slow->entered.set_value();
      requests->slow->finished.wait();
    }
    requests->holds++;
    if (requests->fail) return core::fail("no logind");
    EXPECT_FALSE(requests->in_force.exchange(true)) << "held twice";
    return {};
  }
  void release() override {
    requests->releases++;
    EXPECT_TRUE(requests->in_force.exchange(false)) << "released without a hold";
  }
};

struct Rig {
  std::shared_ptr<Requests> holder = std::make_shared<Requests>();
  std::shared_ptr<std::atomic<bool>> mains = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<core::Time::rep>> clock =
      std::make_shared<std::atomic<core::Time::rep>>(core::Time(std::chrono::hours(24 * 365 * 56)).time_since_epoch().count());
  Keeper keeper{{
      .holder = std::make_unique<FakeHolder>(holder),
      .on_power = [m = mains] { return m->load(); },
      .now = [c = clock] { return core::Time(core::Time::duration(c->load())); },
  }};

  void pass(core::Clock::duration d) { clock->fetch_add(d.count()); }
  // The 30-second ticks of `d`, each ticking.
  void tick_through(core::Clock::duration d) {
    for (auto left = d; left > core::Clock::duration::zero(); left -= Keeper::kTick) {
      pass(Keeper::kTick);
      keeper.tick();
    }
  }
};

TEST(Keeper, TouchOnMainsHoldsOnce) {
  Rig rig;
  rig.keeper.touch();
  rig.keeper.touch();
  EXPECT_TRUE(rig.keeper.held());
  EXPECT_EQ(rig.holder->holds, 1);
}

TEST(Keeper, CallsEveryMinuteKeepItAwake) {
  Rig rig;
  for (int minute = 0; minute < 30; ++minute) {
    rig.keeper.touch();
    rig.tick_through(1min);
    EXPECT_TRUE(rig.keeper.held()) << minute;
  }
  EXPECT_EQ(rig.holder->holds, 1);
  EXPECT_EQ(rig.holder->releases, 0);
}

TEST(Keeper, EndsAtTheFirstTickPastTenMinutes) {
  Rig rig;
  rig.keeper.touch();
  rig.tick_through(10min);  // the tenth minute's tick lands exactly on the end: still held
  EXPECT_TRUE(rig.keeper.held());
  rig.pass(Keeper::kTick);
  rig.keeper.tick();
  EXPECT_FALSE(rig.keeper.held());
  EXPECT_EQ(rig.holder->releases, 1);
}

TEST(Keeper, LosingMainsEndsItAtTheNextTickAndOnlyATouchResumes) {
  Rig rig;
  rig.keeper.touch();
  *rig.mains = false;
  rig.tick_through(Keeper::kTick);
  EXPECT_FALSE(rig.keeper.held());
  *rig.mains = true;
  rig.tick_through(2min);
  EXPECT_FALSE(rig.keeper.held()) << "a tick never holds";
  rig.keeper.touch();
  EXPECT_TRUE(rig.keeper.held());
  EXPECT_EQ(rig.holder->holds, 2);
}

TEST(Keeper, TouchOnBatterySetsTheTimeWithoutHolding) {
  Rig rig;
  *rig.mains = false;
  rig.keeper.touch();
  EXPECT_FALSE(rig.keeper.held());
  EXPECT_EQ(rig.holder->holds, 0);
  *rig.mains = true;
  rig.keeper.touch();
  EXPECT_TRUE(rig.keeper.held());
}

// Where the request is refused (no logind), calls do not each pay for asking again.
TEST(Keeper, AFailedHoldIsTriedAgainByTheFirstTouchATickLater) {
  Rig rig;
  rig.holder->fail = true;
  rig.keeper.touch();
  EXPECT_FALSE(rig.keeper.held());
  rig.keeper.tick();
  EXPECT_EQ(rig.holder->releases, 0);
  rig.holder->fail = false;
  rig.pass(Keeper::kTick - 1s);
  rig.keeper.touch();
  EXPECT_FALSE(rig.keeper.held());
  EXPECT_EQ(rig.holder->holds, 1);
  rig.pass(1s);
  rig.keeper.touch();
  EXPECT_TRUE(rig.keeper.held());
  EXPECT_EQ(rig.holder->holds, 2);
}

TEST(Keeper, RunWithdrawsTheRequestWhenItsContextEnds) {
  Rig rig;
  auto scope = core::with_cancel(core::Context::background());
  std::thread runner([&] { rig.keeper.run(scope.context()); });
  rig.keeper.touch();
  EXPECT_TRUE(rig.keeper.held());
  scope.cancel();
  runner.join();
  EXPECT_FALSE(rig.keeper.held());
  EXPECT_EQ(rig.holder->releases, 1);
}

TEST(Keeper, DestroyingWithdrawsTheRequest) {
  std::shared_ptr<Requests> requests;
  {
    Rig rig;
    requests = rig.holder;
    rig.keeper.touch();
  }
  EXPECT_EQ(requests->releases, 1);
  EXPECT_FALSE(requests->in_force);
}

// Starts a touch whose hold waits for `slow->finish`; gives once the hold has begun.
std::jthread touch_with_a_slow_hold(Rig& rig, const std::shared_ptr<SlowHold>& slow) {
  rig.holder->slow = slow;
  std::jthread toucher([&rig] { rig.keeper.touch(); });
  slow->entered_future.wait();
  return toucher;
}

// The hold goes on the bus, which can be slow: the keeper's other calls (every tool call
// touches it) must not wait for it.
TEST(Keeper, ASlowHoldHoldsUpNoOtherCall) {
  const std::vector<std::pair<const char*, std::function<void(Keeper&)>>> calls{
      {"touch", [](Keeper& keeper) { keeper.touch(); }},
      {"tick", [](Keeper& keeper) { keeper.tick(); }},
      {"held", [](Keeper& keeper) { keeper.held(); }},
  };
  for (const auto& [name, call] : calls) {
    Rig rig;
    auto slow = std::make_shared<SlowHold>();
    std::jthread toucher = touch_with_a_slow_hold(rig, slow);
    auto other = std::async(std::launch::async, [&rig, &call] { call(rig.keeper); });
    EXPECT_EQ(other.wait_for(10s), std::future_status::ready) << name << " waited for the hold";
    slow->finish.set_value();
    other.get();
    toucher.join();
    EXPECT_TRUE(rig.keeper.held()) << name;
    EXPECT_EQ(rig.holder->holds, 1) << name;
  }
}

// A release decided while the hold is still on its way is made after it, not lost.
TEST(Keeper, AReleaseDecidedDuringASlowHoldFollowsIt) {
  Rig rig;
  auto slow = std::make_shared<SlowHold>();
  std::jthread toucher = touch_with_a_slow_hold(rig, slow);
  *rig.mains = false;
  auto ticked = std::async(std::launch::async, [&rig] { rig.keeper.tick(); });
  EXPECT_EQ(ticked.wait_for(10s), std::future_status::ready) << "the tick waited for the hold";
  slow->finish.set_value();
  ticked.get();
  toucher.join();
  EXPECT_FALSE(rig.keeper.held());
  EXPECT_EQ(rig.holder->holds, 1);
  EXPECT_EQ(rig.holder->releases, 1);
  EXPECT_FALSE(rig.holder->in_force);
}

// Touches and ticks from many threads: the request is made and withdrawn strictly in
// turn (the fake fails the test on a double hold or a stray release).
TEST(Keeper, ManyThreadsHoldAndReleaseInTurn) {
  Rig rig;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&rig, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2) {
          rig.keeper.touch();
        } else {
          *rig.mains = (i % 3) != 0;
          rig.keeper.tick();
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(rig.holder->holds - rig.holder->releases, rig.keeper.held() ? 1 : 0);
}

}  // namespace
}  // namespace olink::awake
