#include "service/service.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "core/wire.h"
#include "service/service_testing.h"

namespace olink::service {
namespace {

using namespace std::chrono_literals;

TEST_F(Service, RefusesToStartUnpaired) {
  auto ran = run(core::Context::background(), {.version = "test"});
  EXPECT_TRUE(ran.error().is(config::not_paired_error()));
  EXPECT_EQ(ran.error().text, "this computer is not paired");
}

TEST_F(Service, HelloCarriesTheLevelAndTheSession) {
  EXPECT_EQ(hello("v", nullptr).level, 1);
  pair(3);
  EXPECT_EQ(hello("v", nullptr).level, 3);
  EXPECT_FALSE(hello("v", nullptr).session);

  auto sessions = session::Manager::create({});
  EXPECT_FALSE(hello("v", sessions.get()).session);
  session::Plan plan{.id = "p1", .home = "/home/a", .commands = {"dir"}};
  auto started = sessions->start_planned("work", 10min, true, plan);
  relay::Hello announced = hello("v", sessions.get());
  ASSERT_TRUE(announced.session);
  EXPECT_EQ(announced.session->until, started.until);
  EXPECT_TRUE(announced.session->files);
  ASSERT_TRUE(announced.session->plan);
  EXPECT_EQ(announced.session->plan->commands, std::vector<std::string>{"dir"});
  // The plan's id is not announced.
  EXPECT_EQ(core::to_wire(relay::hello_message(announced)).find("p1"), std::string::npos);
  sessions->end("done");
  EXPECT_FALSE(hello("v", sessions.get()).session);
}

TEST(LiveState, PicturesOnlyInAnActiveSessionThatIsNotPaused) {
  auto idle = session::Manager::create({});
  auto working = session::Manager::create({});
  working->start_planned("work", 10min, false, std::nullopt);
  auto paused = [] { return core::Clock::now() + 1h; };
  auto resumed = [] { return core::Clock::now() - 1h; };
  struct Case {
    std::function<core::Time()> paused_until;
    const session::Manager* sessions;
    const char* state;
  };
  for (const Case& c : {Case{nullptr, nullptr, "no-session"}, Case{nullptr, idle.get(), "no-session"},
                        Case{nullptr, working.get(), ""}, Case{paused, working.get(), "paused"},
                        Case{paused, nullptr, "paused"}, Case{resumed, working.get(), ""},
                        Case{resumed, idle.get(), "no-session"}}) {
    EXPECT_EQ(live_state(c.paused_until, c.sessions), c.state);
  }
}

}  // namespace
}  // namespace olink::service
