#pragma once
// For tests of the real executable: runs it in a home of its own.

#include <gtest/gtest.h>

#include <sstream>

#include "config/config.h"
#include "platform/process.h"
#include "testing/testing.h"

namespace olink::app {

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ProgramTest : public ::testing::Test {
 protected:
  // Runs orvane-link with `args` in the fake home, with no keyring, no ORVANE_SERVER,
  // and `env` on top.
  platform::ProcessResult run(std::vector<std::string> args, const EnvChanges& env = {}) {
    return run_program(std::move(args), env, std::nullopt);
  }

  // run() with `input` as the program's standard input.
  platform::ProcessResult run_program(std::vector<std::string> args, const EnvChanges& env,
                                      std::optional<std::string> input) {
    args.insert(args.begin(), OLINK_EXECUTABLE);
    platform::ProcessSpec spec{.argv = args,
                               .working_dir = home.home().string(),
                               .env_changes = {{"HOME", home.home().string()},
                                               {"XDG_CONFIG_HOME", home.config_dir().parent_path().string()},
                                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                               {"ORVANE_SERVER", std::nullopt}},
                               .input = std::move(input),
                               .timeout = std::chrono::seconds(30)};
    spec.env_changes.insert(spec.env_changes.end(), env.begin(), env.end());
    auto result = platform::run_process(spec);
    EXPECT_TRUE(result);
    // Killed at the limit, the program would report the killer's exit code.
    EXPECT_FALSE(result && result->timed_out) << "orvane-link did not end within the time limit";
    return *result;
  }

  // A paired config.json at level 2 with ~/Orvane and `more` folders (created).
  void pair(const std::vector<std::string>& more = {}) {
    config::Config c;
    c.server = "https://orvane.test";
    c.device_id = "dev-42";
    c.relay_url = "https://relay.orvane.test";
    c.level = 2;
    c.folders.push_back((home.home() / "Orvane").string());
    for (const auto& name : more) c.folders.push_back((home.home() / name).string());
    for (const auto& folder : c.folders) std::filesystem::create_directories(folder);
    ASSERT_TRUE(config::save(c));
  }

  olink::testing::FakeHome home;
};

// The command words the program's usage lists under "Commands:".
inline std::vector<std::string> listed_commands(const std::string& usage) {
  std::vector<std::string> names;
  std::istringstream lines(usage.substr(usage.find("\nCommands:\n") + 1));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.starts_with("  ")) {
    std::istringstream words(line);
    names.emplace_back();
    words >> names.back();
  }
  return names;
}

}  // namespace olink::app
