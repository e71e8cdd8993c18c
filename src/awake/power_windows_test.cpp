#include <gtest/gtest.h>

#include "awake/awake.h"
#include "awake/power_windows.h"

namespace olink::awake {
namespace {

struct StatusCase {
  const char* name;
  bool queried;
  unsigned char ac_line;
  bool mains;
};

class AcOnline : public ::testing::TestWithParam<StatusCase> {};

TEST_P(AcOnline, OnlyAnOnlineLineIsMains) {
  EXPECT_EQ(ac_online(GetParam().queried, GetParam().ac_line), GetParam().mains);
}

INSTANTIATE_TEST_SUITE_P(Statuses, AcOnline,
                         ::testing::Values(StatusCase{"Online", true, 1, true},
                                           StatusCase{"Battery", true, 0, false},
                                           StatusCase{"Unknown", true, 255, false},
                                           StatusCase{"QueryFailed", false, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExecutionStateHolder, HoldsAndReleasesInTurn) {
  auto holder = execution_state_holder();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(holder->hold().has_value());
    EXPECT_TRUE(holder->hold().has_value()) << "a second hold while in force";
    holder->release();
    holder->release();  // nothing in force: nothing happens
  }
}

TEST(ExecutionStateHolder, DestroyingWhileHeldEndsTheRequest) {
  auto holder = execution_state_holder();
  ASSERT_TRUE(holder->hold().has_value());
  holder.reset();  // returns only once the request's thread has withdrawn it and ended
}

TEST(ExecutionStateHolder, IsThisSystemsHolder) {
  auto holder = system_holder();
  ASSERT_TRUE(holder->hold().has_value()) << "the execution state is never refused";
  holder->release();
}

TEST(ExecutionStateHolder, AKeeperOnMainsHoldsItUntilTheTimeIsPast) {
  auto clock = std::make_shared<core::Time>(core::Clock::now());
  Keeper keeper({.holder = execution_state_holder(), .on_power = [] { return true; }, .now = [clock] { return *clock; }});
  keeper.touch();
  EXPECT_TRUE(keeper.held());
  *clock += Keeper::kAwakeFor + Keeper::kTick;
  keeper.tick();
  EXPECT_FALSE(keeper.held());
}

}  // namespace
}  // namespace olink::awake
