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
  std::string device = computer.pair(service, approver_of(passkey));
  ASSERT_FALSE(device.empty());
  ASSERT_EQ(computer.command({"level", "2"}).first, 0);
  auto run = computer.start({"run"});
  ASSERT_TRUE(read_until(*run, "Connected. Orvane can reach this computer.", 30s)) << run->output();

  const std::string arguments = R"({"action":"create","path":"hello.txt","content":"written with approval"})";
  auto call = [&] { return approved_call(service, device, passkey, "files.write", arguments, "n-1"); };

  json written = call();
  ASSERT_TRUE(written.contains("result")) << written.dump();
  EXPECT_EQ(written["result"]["action"], "create");
  EXPECT_EQ(written["result"]["path"], (computer.home() / "Orvane/hello.txt").string());
  EXPECT_EQ(testing::read_text(computer.home() / "Orvane/hello.txt"), "written with approval");

  EXPECT_EQ(call()["error"], "approval rejected: already used");
  json unapproved = service.control("call", {{"deviceId", device}, {"name", "files.write"}, {"level", 3},
                                             {"arguments", json::parse(arguments)}});
  EXPECT_EQ(unapproved["error"], "approval rejected: missing");
  run->signal(SIGINT);
  EXPECT_EQ(run->wait(10s), 0);
}

}  // namespace
}  // namespace olink::e2e
