// Pairing and serving calls: the real executable against the dev service.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "config/config.h"
#include "core/wire.h"
#include "tests/support/harness.h"

namespace olink::e2e {
namespace {

using nlohmann::json;

class Paired : public ::testing::Test {
 protected:
  void SetUp() override {
    device_id = computer.pair(service);
    ASSERT_FALSE(device_id.empty());
  }

  // Starts `run` and waits until the service can reach it.
  std::unique_ptr<platform::Child> run_connected() {
    auto run = computer.start({"run"});
    EXPECT_TRUE(read_until(*run, "Connected. Orvane can reach this computer.", 30s)) << run->output();
    return run;
  }

  json call(const std::string& name, const json& arguments, int level = 1) {
    return service.control("call", {{"deviceId", device_id}, {"name", name}, {"arguments", arguments}, {"level", level}});
  }

  DevService service;
  Computer computer;
  std::string device_id;
};

TEST(Pairing, WithTheCheckPhrase) {
  DevService service;
  Computer computer;
  std::string code = service.control("code")["code"];
  auto pair = computer.start({"--server=" + service.base()});
  pair->close_input();
  EXPECT_EQ(pair->wait(30s), 1);  // not a command

  pair = computer.start({"pair", "--server=" + service.base()});
  pair->write(code.substr(0, 3) + "-" + code.substr(3) + "\n");
  std::string device_id = service.device_of_code(code);
  ASSERT_FALSE(device_id.empty());
  EXPECT_EQ(service.device(device_id)["os"], "linux");
  service.control("approve", {{"deviceId", device_id}, {"approver", test_approver()}});
  std::string phrase = service.device(device_id)["phrase"];
  std::vector<std::string> lines;
  ASSERT_TRUE(read_until(*pair, "    " + phrase, 20s, &lines)) << pair->output();
  EXPECT_EQ(lines[0],
            "Enter the 6-digit code shown in Orvane (Devices \u203a Connect this computer): ");
  EXPECT_EQ(lines[1], "Your phone should show exactly these four words:");
  service.control("activate", {{"deviceId", device_id}});
  EXPECT_EQ(pair->wait(30s), 0) << pair->output();
  std::string folder = (computer.home() / "Orvane").string();
  EXPECT_NE(pair->output().find("\n\nIf they match, tap \"They match\" in Orvane. If not, tap \"They don't match\".\n"
                                "\nPaired. Orvane can now read files in " +
                                folder + " (level 1). Start it with: orvane-link run\n"),
            std::string::npos)
      << pair->output();
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  auto [status, out] = computer.command({"status"});
  EXPECT_EQ(out, "Paired with " + service.base() + " as device " + device_id + ".\nLevel 1. Allowed folders: " +
                     folder + "\n");
}

TEST(Pairing, WrongCodeAndUnreachableService) {
  DevService service;
  Computer computer;
  auto pair = computer.start({"pair", "-server", service.base()});
  pair->write("12345\n");
  EXPECT_EQ(pair->wait(30s), 1);
  EXPECT_NE(pair->output().find("Error: that code is wrong or has expired; start again in Orvane\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(computer.config_dir() / "device.key"));

  pair = computer.start({"pair", "-server", service.base()});
  pair->write("123 456\n");
  EXPECT_EQ(pair->wait(30s), 1);
  EXPECT_NE(pair->output().find("Error: that code is wrong or has expired; start again in Orvane\n"), std::string::npos);

  pair = computer.start({"pair", "-server", "http://127.0.0.1:1//"});
  pair->write("123456\n");
  EXPECT_EQ(pair->wait(30s), 1);
  EXPECT_NE(pair->output().find("Error: Orvane is not reachable at http://127.0.0.1:1\n"), std::string::npos)
      << pair->output();
}

// Without a keyring the key goes to a plain file, and pairing says so once, apart from
// its other output.
TEST(Pairing, SaysOnceWhenTheKeyIsKeptInAPlainFile) {
  DevService service;
  Computer computer;
  std::string code = service.control("code")["code"];
  auto spec = computer.spec({"pair", "-server", service.base()});
  spec.input = code + "\n";
  spec.timeout = 60s;
  auto pairing = std::async(std::launch::async, [&] { return platform::run_process(spec); });
  std::string device_id = service.device_of_code(code);
  ASSERT_FALSE(device_id.empty());
  service.control("approve", {{"deviceId", device_id}, {"approver", test_approver()}});
  service.control("activate", {{"deviceId", device_id}});
  auto ended = pairing.get();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 0) << ended->output << ended->errors;
  EXPECT_EQ(ended->errors, "No keyring answered, so the device key is kept in the plain file " +
                               (computer.config_dir() / "device.key").string() + "\n");
  EXPECT_EQ(ended->output.find("keyring"), std::string::npos);
}

TEST_F(Paired, AWrongCodeKeepsTheWorkingPairing) {
  const std::string key = olink::testing::read_text(computer.config_dir() / "device.key");
  std::string used = service.control("codes")[0]["code"];
  auto pair = computer.start({"pair", "-server", service.base()});
  pair->write(used + "\n");
  EXPECT_EQ(pair->wait(30s), 1);
  EXPECT_NE(pair->output().find("Error: that code is wrong or has expired; start again in Orvane\n"), std::string::npos)
      << pair->output();
  EXPECT_EQ(olink::testing::read_text(computer.config_dir() / "device.key"), key);
  auto run = run_connected();
  run->signal(SIGINT);
  EXPECT_EQ(run->wait(10s), 0);
  // The unpair request is signed with the key the service knows.
  EXPECT_EQ(computer.command({"unpair"}).first, 0);
  EXPECT_EQ(service.device(device_id)["removed"], true);
}

TEST_F(Paired, ServesCallsAndAnnouncesItsState) {
  olink::testing::write_text(computer.home() / "Orvane/notes.txt", "hello from the computer");
  auto run = computer.start({"run"});
  std::string folder = (computer.home() / "Orvane").string();
  ASSERT_EQ(run->read_line(10s), "Orvane Link is running (level 1, folders: " + folder + "). Ctrl+C to stop.");
  ASSERT_EQ(run->read_line(30s), "Connected. Orvane can reach this computer.");
  ASSERT_TRUE(eventually([&] { return service.device(device_id)["hellos"].size() == 1; }, 10s));
  EXPECT_EQ(core::to_wire(service.device(device_id)["hellos"][0]),
            R"({"level":1,"session":null,"type":"hello","version":"0.4.8"})");

  json read = call("files.read", {{"path", "notes.txt"}});
  EXPECT_EQ(read["type"], "result");
  EXPECT_EQ(read["result"]["text"], "hello from the computer");
  EXPECT_EQ(call("files.read", {{"path", "/etc/hostname"}})["error"], "outside the allowed folders");
  EXPECT_EQ(call("files.delete", json::object())["error"], "files.delete is not available on this computer");
  json no_params = service.control_text("call", R"({"deviceId":")" + device_id + R"(","payload":{"level":1}})");
  EXPECT_EQ(no_params["error"], "invalid call");
  EXPECT_TRUE(no_params.contains("id"));
  EXPECT_EQ(call("files.write", {{"action", "create"}, {"path", "x.txt"}}, 0)["error"],
            "this needs level 2, and this computer allows level 1; only the person at the computer can allow it "
            "(Orvane Link asked, or it is in its menu)");

  // A level changed by another process is announced within about three seconds.
  EXPECT_EQ(computer.command({"level", "3"}).first, 0);
  ASSERT_TRUE(eventually([&] { return service.device(device_id)["hellos"].size() == 2; }, 6s));
  EXPECT_EQ(service.device(device_id)["hellos"][1]["level"], 3);

  run->signal(SIGINT);
  EXPECT_EQ(run->wait(10s), 0) << run->output();
}

TEST_F(Paired, IndexToolsAnswer) {
  olink::testing::write_text(computer.home() / "Orvane/Budget v2.xlsx", "old");
  olink::testing::write_text(computer.home() / "Orvane/invoice.pdf.exe", "MZ");
  auto run = run_connected();
  json found = call("files.search", {{"query", "budget"}});
  ASSERT_TRUE(found.contains("result")) << found.dump();
  EXPECT_EQ(found["result"]["total"], 1);
  EXPECT_EQ(found["result"]["files"][0]["path"], (computer.home() / "Orvane/Budget v2.xlsx").string());
  json summary = call("files.summary", json::object());
  EXPECT_EQ(summary["result"]["files"], 2) << summary.dump();
  json checked = call("files.check", {{"path", ""}});
  EXPECT_EQ(checked["result"]["checked"], 2) << checked.dump();
  EXPECT_EQ(checked["result"]["findings"][0]["reasons"][0],
            "a disguised name: it looks like a .pdf but is a .exe");
  json scanned = call("files.scan", {{"path", "invoice.pdf.exe"}});
  ASSERT_TRUE(scanned.contains("result")) << scanned.dump();
  EXPECT_EQ(scanned["result"].contains("threat"), true);
  run->signal(SIGINT);
  EXPECT_EQ(run->wait(10s), 0);
}

TEST_F(Paired, ReconnectsAfterADrop) {
  auto run = run_connected();
  service.control("drop", {{"deviceId", device_id}});
  EXPECT_EQ(run->read_line(10s), "Connection lost; retrying in 1s.");
  EXPECT_EQ(run->read_line(10s), "Connected. Orvane can reach this computer.");
  EXPECT_EQ(service.device(device_id)["connections"], 2);
  service.control("close", {{"deviceId", device_id}});
  EXPECT_EQ(run->read_line(10s), "Connection lost; retrying in 1s.");
  run->signal(SIGINT);
  EXPECT_EQ(run->wait(10s), 0);
}

TEST_F(Paired, RevocationEndsRun) {
  auto run = run_connected();
  service.control("revoke", {{"deviceId", device_id}});
  EXPECT_EQ(run->wait(10s), 1);
  EXPECT_TRUE(run->output().ends_with("Error: this computer was disconnected from Orvane; pair it again\n"))
      << run->output();
  // The pairing is not forgotten by run.
  EXPECT_EQ(computer.command({"status"}).second.substr(0, 11), "Paired with");
}

TEST_F(Paired, UnpairTellsTheServiceAndForgets) {
  auto [status, out] = computer.command({"unpair"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "This computer is no longer paired.\n");
  EXPECT_EQ(service.device(device_id)["removed"], true);
  EXPECT_EQ(computer.command({"status"}).second, "Not paired.\n");
  EXPECT_EQ(computer.command({"unpair"}).second, "This computer is no longer paired.\n");
  auto run = computer.start({"run"});
  EXPECT_EQ(run->wait(10s), 1);
  EXPECT_EQ(run->output(), "Error: this computer is not paired: run orvane-link pair\n");
}

}  // namespace
}  // namespace olink::e2e
