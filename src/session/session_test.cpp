#include "session/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "testing/timers.h"

namespace olink::session {
namespace {

using namespace std::chrono_literals;

using olink::testing::ManualTimers;

class Sessions : public ::testing::Test {
 protected:
  std::shared_ptr<Manager> make() {
    return Manager::create({.now = [this] { return now; },
                            .on_start = [this](const Session&, bool renewed) { starts.push_back(renewed); },
                            .on_end = [this](const std::string& reason) { ends.push_back(reason); },
                            .after = timers.scheduler()});
  }

  core::Time now = core::Time(std::chrono::hours(24 * 365 * 55));
  ManualTimers timers;
  std::vector<bool> starts;
  std::vector<std::string> ends;
};

TEST_F(Sessions, LengthsAreBounded) {
  auto sessions = make();
  EXPECT_EQ(sessions->start_planned("", 120min, false, std::nullopt).until, now + 30min);
  EXPECT_EQ(sessions->start_planned("", 120min, false, Plan{}).until, now + 120min);
  EXPECT_EQ(sessions->start_planned("", 180min, false, Plan{}).until, now + 120min);
  EXPECT_EQ(sessions->start_planned("", 0min, false, std::nullopt).until, now + 10min);
  // Counts far past the caps must not overflow into a session of seconds or the past.
  EXPECT_EQ(sessions->start_planned("", std::chrono::minutes::max(), false, Plan{}).until, now + 120min);
  EXPECT_EQ(sessions->start_planned("", std::chrono::minutes::max(), false, std::nullopt).until, now + 30min);
  EXPECT_EQ(sessions->start_planned("", std::chrono::minutes::min(), false, std::nullopt).until, now + 10min);
}

TEST_F(Sessions, RenewingKeepsTheIdAndCountsFromNow) {
  auto sessions = make();
  auto first = sessions->start_planned("first", 30min, true, std::nullopt);
  EXPECT_EQ(first.id.size(), 16u);
  EXPECT_EQ(first.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  now += 5min;
  auto second = sessions->start_planned("", 10min, false, std::nullopt);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.purpose, "first");
  EXPECT_EQ(second.until, now + 10min);  // earlier than the first one's end
  EXPECT_FALSE(second.files);
  EXPECT_EQ(starts, (std::vector<bool>{false, true}));
  // Only the newest end timer is live.
  EXPECT_TRUE(timers.armed(30min).empty());
  ASSERT_EQ(timers.armed(10min).size(), 1u);
  timers.armed(10min)[0]->fn();
  EXPECT_EQ(ends, std::vector<std::string>{"time"});
  EXPECT_FALSE(sessions->active());
}

TEST_F(Sessions, QuietSessionEndsUnlessAtWorkOrPlanned) {
  auto sessions = make();
  sessions->start_planned("", 30min, false, std::nullopt);
  ASSERT_EQ(timers.armed(5min).size(), 1u);
  auto done = sessions->working();
  EXPECT_TRUE(timers.armed(5min).empty());  // no quiet spell while a call works
  done();
  ASSERT_EQ(timers.armed(5min).size(), 1u);
  timers.armed(5min)[0]->fn();
  EXPECT_EQ(ends, std::vector<std::string>{"quiet"});

  sessions->start_planned("", 30min, false, Plan{.commands = {"dir"}});
  EXPECT_TRUE(timers.armed(5min).empty());  // planned sessions never go quiet
}

TEST_F(Sessions, LateTimerOfAnEndedSessionDoesNothing) {
  auto sessions = make();
  sessions->start_planned("", 30min, false, std::nullopt);
  auto old_timer = timers.armed(30min).at(0);
  sessions->end("done");
  sessions->start_planned("", 30min, false, std::nullopt);
  old_timer->fn();
  EXPECT_TRUE(sessions->active());
  EXPECT_EQ(ends, std::vector<std::string>{"done"});
}

TEST_F(Sessions, EndedRecently) {
  auto sessions = make();
  EXPECT_FALSE(sessions->ended_recently());
  EXPECT_FALSE(sessions->end("done"));
  EXPECT_TRUE(ends.empty());
  sessions->start_planned("", 10min, false, std::nullopt);
  EXPECT_FALSE(sessions->ended_recently());
  now += 10min;  // its time is up but the timer has not ended it yet
  EXPECT_FALSE(sessions->active());
  EXPECT_TRUE(sessions->ended_recently());
  EXPECT_TRUE(sessions->end("time"));
  now += 29min;
  EXPECT_TRUE(sessions->ended_recently());
  now += 2min;
  EXPECT_FALSE(sessions->ended_recently());
}

TEST_F(Sessions, AnEarlierEndStaysRecentWhileANewSessionRuns) {
  auto sessions = make();
  sessions->start_planned("", 10min, true, std::nullopt);
  EXPECT_TRUE(sessions->end("esc"));
  now += 1min;
  sessions->start_planned("", 10min, false, std::nullopt);
  EXPECT_TRUE(sessions->ended_recently());
  now += 30min;
  sessions->start_planned("", 10min, false, std::nullopt);
  EXPECT_FALSE(sessions->ended_recently());
}

TEST_F(Sessions, PlanEntriesAreSpentOnce) {
  auto sessions = make();
  EXPECT_FALSE(sessions->use_command("dir"));
  sessions->start_planned("", 30min, false,
                          Plan{.commands = {"dir", "ls", "dir"}, .buttons = {{"shop.test", "Buy"}}});
  EXPECT_TRUE(sessions->use_command("dir"));
  EXPECT_TRUE(sessions->use_command("dir"));
  EXPECT_FALSE(sessions->use_command("dir"));
  EXPECT_EQ(sessions->active()->plan->commands, std::vector<std::string>{"ls"});
  EXPECT_FALSE(sessions->use_button("shop.test", "Pay"));
  EXPECT_TRUE(sessions->use_button("shop.test", "Buy"));
  EXPECT_FALSE(sessions->use_button("shop.test", "Buy"));
  // Copies handed out never change the stored session.
  auto copy = sessions->active();
  copy->plan->commands.push_back("rm");
  EXPECT_EQ(sessions->active()->plan->commands, std::vector<std::string>{"ls"});
}

TEST_F(Sessions, JsonLeavesOutWhatIsEmpty) {
  Session s{.id = "0123456789abcdef", .until = core::Time(std::chrono::seconds(1714564989))};
  std::string text = to_json(s).dump();
  EXPECT_EQ(text.find("purpose"), std::string::npos);
  EXPECT_EQ(text.find("files"), std::string::npos);
  EXPECT_EQ(text.find("plan"), std::string::npos);
  EXPECT_EQ(text.find("joined"), std::string::npos);
  s.plan = Plan{.commands = {"dir"}};
  EXPECT_NE(to_json(s).dump().find(R"("plan":{"commands":["dir"]})"), std::string::npos);
}

}  // namespace
}  // namespace olink::session
