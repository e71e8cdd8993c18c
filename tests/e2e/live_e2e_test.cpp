// The live view through the real relay link: `run` has no control sessions, so a
// "watch" gets the state that says so, and no picture.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tests/support/harness.h"

namespace olink::e2e {
namespace {

using nlohmann::json;

TEST(LiveView, RunAnswersAWatchWithNoSessionOnce) {
  DevService service;
  Computer computer;
  const std::string device_id = computer.pair(service);
  ASSERT_FALSE(device_id.empty());
  auto run = computer.start({"run"});
  ASSERT_TRUE(read_until(*run, "Connected. Orvane can reach this computer.", 30s)) << run->output();
  auto stream = [&] { return service.device(device_id)["stream"]; };

  service.control("watch", {{"deviceId", device_id}, {"on", true}});
  ASSERT_TRUE(eventually([&] { return !stream().empty(); }, 10s));
  std::this_thread::sleep_for(2500ms);  // two more ticks of the stream, which report nothing new
  EXPECT_EQ(stream(), json::array({{{"type", "watching"}, {"state", "no-session"}}}));
  // The console's view of it: the newest state and where it stands, and no picture.
  EXPECT_EQ(service.control("stream", {{"deviceId", device_id}}),
            json({{"count", 1}, {"frame", nullptr}, {"frameAt", -1}, {"watching", "no-session"}, {"watchingAt", 0}}));

  // A new watch is a new stream with its own first report.
  service.control("watch", {{"deviceId", device_id}, {"on", false}});
  service.control("watch", {{"deviceId", device_id}, {"on", true}});
  ASSERT_TRUE(eventually([&] { return stream().size() == 2; }, 10s));
  EXPECT_EQ(stream()[1]["state"], "no-session");
  EXPECT_EQ(service.control("stream", {{"deviceId", device_id}})["watchingAt"], 1);
  EXPECT_EQ(service.control("stream", {{"deviceId", "nobody"}})["error"], "no such device");

  run->signal(SIGINT);
  EXPECT_EQ(run->wait(10s), 0) << run->output();
}

}  // namespace
}  // namespace olink::e2e
