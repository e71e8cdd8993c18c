// The Windows executable under Wine against the Linux dev service over loopback:
// pairing, its state, a read, an approved write and a revocation, end to end.
#include <gtest/gtest.h>

#include "approval/testing/passkey.h"
#include "tests/support/harness.h"

namespace olink::e2e {
namespace {

using nlohmann::json;

constexpr const char* kConnected = "Connected. Orvane can reach this computer.";

class WindowsComputer : public ::testing::Test {
 protected:
  std::string folder() const { return (computer.home() / "Orvane").string(); }

  // Pairs with the passkey as the person's approver and starts `run` at `level`.
  std::unique_ptr<platform::Child> paired_and_running(int level) {
    device_id = computer.pair(service, approver_of(passkey));
    EXPECT_FALSE(device_id.empty());
    EXPECT_EQ(computer.command({"level", std::to_string(level)}).first, 0);
    auto run = computer.start({"run"});
    EXPECT_TRUE(read_until(*run, kConnected, 60s)) << run->output();
    return run;
  }

  json call(const std::string& name, const json& arguments) {
    return service.control("call", {{"deviceId", device_id}, {"name", name}, {"arguments", arguments}, {"level", 1}});
  }

  DevService service;
  Computer computer;
  approval::testing::Passkey passkey{approval::testing::Algorithm::kEs256, "cred-windows"};
  std::string device_id;
};

TEST_F(WindowsComputer, PairsWithTheCheckPhraseAndSaysItsState) {
  std::string code = service.control("code")["code"];
  auto pair = computer.start({"pair", "--server=" + service.base()});
  pair->write(code.substr(0, 3) + " " + code.substr(3) + "\n");
  device_id = service.device_of_code(code, 60s);
  ASSERT_FALSE(device_id.empty()) << pair->output();
  EXPECT_EQ(service.device(device_id)["os"], "windows");
  service.control("approve", {{"deviceId", device_id}, {"approver", test_approver()}});
  std::string phrase = service.device(device_id)["phrase"];
  ASSERT_TRUE(read_until(*pair, "    " + phrase, 30s)) << pair->output();
  service.control("activate", {{"deviceId", device_id}});
  EXPECT_EQ(pair->wait(60s), 0) << pair->output();
  EXPECT_NE(pair->output().find("\nPaired. Orvane can now read files in " + folder() +
                                " (level 1). Start it with: orvane-link run\n"),
            std::string::npos)
      << pair->output();
  EXPECT_TRUE(std::filesystem::is_directory(folder()));

  auto [status, out] = computer.command({"status"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "Paired with " + service.base() + " as device " + device_id + ".\nLevel 1. Allowed folders: " +
                     folder() + "\n");
}

TEST_F(WindowsComputer, ServesAReadAndAnApprovedWrite) {
  testing::write_text(computer.home() / "Orvane" / "notes.txt", "hello from Windows");
  auto run = paired_and_running(2);

  json read = call("files.read", {{"path", "notes.txt"}});
  ASSERT_TRUE(read.contains("result")) << read.dump();
  EXPECT_EQ(read["result"]["text"], "hello from Windows");
  EXPECT_EQ(call("files.read", {{"path", "C:\\windows\\win.ini"}})["error"], "outside the allowed folders");

  const std::string arguments = R"({"action":"create","path":"hello.txt","content":"written with approval"})";
  json written = approved_call(service, device_id, passkey, "files.write", arguments, "n-1");
  ASSERT_TRUE(written.contains("result")) << written.dump();
  EXPECT_EQ(written["result"]["path"], (computer.home() / "Orvane" / "hello.txt").string());
  EXPECT_EQ(testing::read_text(computer.home() / "Orvane" / "hello.txt"), "written with approval");
  EXPECT_EQ(approved_call(service, device_id, passkey, "files.write", arguments, "n-1")["error"],
            "approval rejected: already used");
}

TEST_F(WindowsComputer, RevocationEndsRunAndKeepsThePairing) {
  auto run = paired_and_running(1);
  service.control("revoke", {{"deviceId", device_id}});
  EXPECT_EQ(run->wait(30s), 1);
  EXPECT_TRUE(run->output().ends_with("Error: this computer was disconnected from Orvane; pair it again\n"))
      << run->output();
  EXPECT_EQ(computer.command({"status"}).second.substr(0, 11), "Paired with");
}

}  // namespace
}  // namespace olink::e2e
