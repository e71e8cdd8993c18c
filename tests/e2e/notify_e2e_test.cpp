// run under a service manager: the real executable and the dev service, with a notify
// socket of the test's own standing in for systemd.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/harness.h"
#include "testing/notify_socket.h"

namespace olink::e2e {
namespace {

TEST(ServiceManager, ReadyWhenConnectedAndTheStatusFollowsTheLinkAndTheLevel) {
  DevService service;
  Computer computer;
  std::string device_id = computer.pair(service);
  ASSERT_FALSE(device_id.empty());
  testing::NotifySocket manager;
  const std::string where = " Level 1 (Files); folders: " + (computer.home() / "Orvane").string();

  auto run = computer.start({"run"}, {{"NOTIFY_SOCKET", manager.name()}});
  EXPECT_EQ(manager.line_starting("STATUS=", 30s), "STATUS=Connecting." + where);
  ASSERT_TRUE(read_until(*run, "Connected. Orvane can reach this computer.", 30s)) << run->output();
  EXPECT_EQ(manager.line_starting("STATUS=", 10s), "STATUS=Connected. Orvane can reach this computer." + where);
  EXPECT_EQ(manager.line_starting("READY=", 10s), "READY=1");

  service.control("drop", {{"deviceId", device_id}});
  EXPECT_EQ(manager.line_starting("STATUS=", 10s), "STATUS=Connection lost; retrying in 1s." + where);
  EXPECT_EQ(manager.line_starting("STATUS=", 10s), "STATUS=Connected. Orvane can reach this computer." + where);

  // A level set from another terminal shows without a link event.
  ASSERT_EQ(computer.command({"level", "2"}).first, 0);
  EXPECT_EQ(manager.line_starting("STATUS=", 20s), "STATUS=Connected. Orvane can reach this computer. Level 2 (Apps); folders: " +
                                                       (computer.home() / "Orvane").string());

  run->signal(SIGTERM);
  EXPECT_EQ(manager.line_starting("STOPPING=", 10s), "STOPPING=1");
  EXPECT_EQ(run->wait(10s), 0);
}

}  // namespace
}  // namespace olink::e2e
