// The command texts, through the real executable.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge/bridge.h"
#include "config/config.h"
#include "app/program_testing.h"
#include "platform/process.h"
#include "testing/testing.h"

namespace olink::app {
namespace {

namespace fs = std::filesystem;

class Commands : public ProgramTest {
 protected:
  platform::ProcessResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    return run_program(std::move(args), {}, std::move(input));
  }

  std::vector<std::string> log_lines() { return olink::testing::read_lines(home.home() / ".orvane/audit.log"); }
};

TEST_F(Commands, UnknownCommandIsQuoted) {
  for (auto [word, shown] : {std::pair{"RUN", R"("RUN")"}, {"x\ty", R"("x\ty")"}}) {
    auto r = run({word});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, std::string("Error: unknown command ") + shown + "\n");
  }
}

// The one framed message a host without a running program writes.
std::string unavailable_message() {
  const std::string message = R"({"error":"Orvane Link is not running","id":0,"op":"unavailable"})";
  return std::string{static_cast<char>(message.size()), 0, 0, 0} + message;
}

TEST_F(Commands, HostModeWhereverTheOriginStands) {
  for (std::vector<std::string> args : {std::vector<std::string>{"chrome-extension://abc/", "--parent-window=0"},
                                        {"--parent-window=0", "chrome-extension://abc/"},
                                        {"status", "chrome-extension://abc/"}}) {
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    // Nothing but the host's own message: no error line, no command output.
    EXPECT_EQ(r.output, unavailable_message());
    EXPECT_EQ(r.errors, "");
  }
}

TEST_F(Commands, HostModeRelaysToTheRunningProgram) {
  auto server = bridge::Server::start(home.home() / ".orvane");
  ASSERT_TRUE(server);
  std::atomic<bool> greeted{false};
  (*server)->on_company([&] {
    greeted = true;
    return bridge::Company{};
  });
  const std::string hello = R"({"op":"hello","browser":"chrome"})";
  auto r = run({"chrome-extension://kmgpaodhenbfcjlikmgpaodhenbfcjli/"},
               std::string{static_cast<char>(hello.size()), 0, 0, 0} + hello);
  // The end of the browser's input ends the host without error.
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (int i = 0; i < 500 && !greeted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(greeted);
}

TEST_F(Commands, Status) {
  auto r = run({"status", "extra"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "Not paired.\n");
  pair();
  r = run({"status"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "Paired with https://orvane.test as device dev-42.\nLevel 2. Allowed folders: " +
                          (home.home() / "Orvane").string() + "\n");
}

TEST_F(Commands, StatusWithDamagedConfigShowsTheParseError) {
  olink::testing::write_text(home.config_dir() / "config.json", "{oops");
  auto r = run({"status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.errors.starts_with("Error: parse error")) << r.errors;
}

TEST_F(Commands, LevelNeedsPairing) {
  auto r = run({"level", "3"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.errors, "Error: this computer is not paired: run orvane-link pair\n");
}

TEST_F(Commands, LevelShowsAndSets) {
  pair();
  auto r = run({"level"});
  EXPECT_EQ(r.output, "Level 2 \u00b7 Apps. Change it with: orvane-link level <1-3>\n");
  r = run({"level", "1", "2"});
  EXPECT_EQ(r.output, "Level 2 \u00b7 Apps. Change it with: orvane-link level <1-3>\n");

  r = run({"level", "abc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.errors, "Error: the level is 1 (Files), 2 (Apps) or 3 (Full control)\n");

  r = run({"level", "3"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "Level 3 \u00b7 Full control. Your company may allow less.\n");
  EXPECT_EQ((*config::load())->level, 3);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(R"({"action":"level","at":")")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(R"(Z","level":3})")) << lines[0];
}

TEST_F(Commands, Folders) {
  pair();
  auto r = run({"folders"});
  EXPECT_EQ(r.output, "Allowed folders:\n  " + (home.home() / "Orvane").string() + "\n");

  fs::create_directories(home.home() / "Work");
  r = run({"folders", "add", "Work"});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.output, "Allowed folders: " + (home.home() / "Orvane").string() + ", " +
                          (home.home() / "Work").string() + "\n");
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(R"({"action":"folders","at":")")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(R"(Z","change":"add","path":"Work"})")) << lines[0];

  r = run({"folders", "remove", (home.home() / "Orvane").string()});
  EXPECT_EQ(r.output, "Allowed folders: " + (home.home() / "Work").string() + "\n");

  r = run({"folders", "add", "missing"});
  EXPECT_EQ(r.errors, "Error: " + (home.home() / "missing").string() + " is not a folder\n");
}

TEST_F(Commands, FoldersUsage) {
  pair();
  for (std::vector<std::string> args : {std::vector<std::string>{"folders", "add"},
                                        {"folders", "list", "x"},
                                        {"folders", "add", "a", "b"}}) {
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.errors, "Error: usage: orvane-link folders [add|remove <path>]\n");
  }
}

}  // namespace
}  // namespace olink::app
