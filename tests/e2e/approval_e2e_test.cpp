// A call approved with a real passkey assertion, through the dev service to the
// real executable.
#include <gtest/gtest.h>
#include <signal.h>

#include "approval/testing/passkey.h"
#include "config/config.h"
#include "core/wire.h"
#include "tests/support/harness.h"

namespace olink::e2e {
namespace {

using nlohmann::json;

TEST(Approvals, ApprovedWriteAndItsReplay) {
  DevService service;
  Computer computer;
  approval::testing::Passkey passkey(approval::testing::Algorithm::kEs256, "cred-es256");
  std::string device = computer.pair(service, json::parse(core::to_wire(config::approver_json(passkey.approver()))));
  ASSERT_FALSE(device.empty());
  ASSERT_EQ(computer.command({"level", "2"}).first, 0);
  auto run = computer.start({"run"});
  ASSERT_TRUE(read_until(*run, "Connected. Orvane can reach this computer.", 30s)) << run->output();

  const std::string arguments = R"({"action":"create","path":"hello.txt","content":"written with approval"})";
  approval::testing::Call call{.device_id = device, .tool = "files.write", .arguments = arguments, .nonce = "n-1"};
  call.exp = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count() + 120'000;
  const std::string approval = core::to_wire(approval::to_json(passkey.approve(call)));
  const std::string request = R"({"deviceId":")" + device + R"(","name":"files.write","level":3,"arguments":)" +
                              arguments + R"(,"approval":)" + approval + "}";

  json written = service.control_text("call", request);
  ASSERT_TRUE(written.contains("result")) << written.dump();
  EXPECT_EQ(written["result"]["action"], "create");
  EXPECT_EQ(written["result"]["path"], (computer.home() / "Orvane/hello.txt").string());
  EXPECT_EQ(testing::read_text(computer.home() / "Orvane/hello.txt"), "written with approval");

  EXPECT_EQ(service.control_text("call", request)["error"], "approval rejected: already used");
  json unapproved = service.control("call", {{"deviceId", device}, {"name", "files.write"}, {"level", 3},
                                             {"arguments", json::parse(arguments)}});
  EXPECT_EQ(unapproved["error"], "approval rejected: missing");
  run->signal(SIGINT);
  EXPECT_EQ(run->wait(10s), 0);
}

}  // namespace
}  // namespace olink::e2e
