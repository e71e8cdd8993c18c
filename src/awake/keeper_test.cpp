#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "awake/awake.h"

namespace olink::awake {
namespace {

using namespace std::chrono_literals;

// Counts the requests; `in_force` tells whether one is in force now.
struct Requests {
  std::atomic<int> holds{0}, releases{0};
  std::atomic<bool> in_force{false};
  std::atomic<bool> fail{false};
};

struct FakeHolder : Holder {
  explicit FakeHolder(std::shared_ptr<Requests> r) : requests(std::move(r)) {}
  std::shared_ptr<Requests> requests;
  core::Status hold() override {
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

TEST(Keeper, AFailedHoldIsNotHeldAndTheNextTouchTriesAgain) {
  Rig rig;
  rig.holder->fail = true;
  rig.keeper.touch();
  EXPECT_FALSE(rig.keeper.held());
  rig.keeper.tick();
  EXPECT_EQ(rig.holder->releases, 0);
  rig.holder->fail = false;
  rig.keeper.touch();
  EXPECT_TRUE(rig.keeper.held());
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
