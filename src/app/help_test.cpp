// Help and version through the real executable; other words fail as before.
#include "app/build_settings.h"
#include "app/program_testing.h"

namespace olink::app {
namespace {

namespace fs = std::filesystem;

class Help : public ProgramTest {};

TEST_F(Help, ProgramUsageOnStandardOutput) {
  auto usage = run({"help"});
  EXPECT_EQ(usage.exit_code, 0);
  EXPECT_EQ(usage.errors, "");
  EXPECT_TRUE(usage.output.starts_with("Usage: orvane-link [command]\n")) << usage.output;
  EXPECT_EQ(listed_commands(usage.output),
            (std::vector<std::string>{"pair", "run", "unpair", "status", "level", "folders", "install", "uninstall",
                                      "help", "version"}));
  // install's is the system's own (app_<system>_test.cpp).
  for (std::string synopsis : {"pair [-server URL]", "level [1-3]", "folders [add|remove <path>]"}) {
    EXPECT_NE(usage.output.find("\n  " + synopsis + " "), std::string::npos) << synopsis;
  }
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-h"}}) {
    auto same = run(args);
    EXPECT_EQ(same.exit_code, 0);
    EXPECT_EQ(same.output, usage.output) << args[0];
  }
}

// Asking for a command's usage never runs it: unpair keeps the pairing, level keeps
// the level, run does not start.
TEST_F(Help, CommandUsageInsteadOfTheCommand) {
  pair();
  const std::string config = olink::testing::read_text(home.config_dir() / "config.json");
  for (std::string command : {"run", "unpair", "status", "level", "folders", "install", "help", "version"}) {
    auto usage = run({"help", command});
    EXPECT_EQ(usage.exit_code, 0) << command;
    EXPECT_EQ(usage.errors, "") << command;
    EXPECT_TRUE(usage.output.starts_with("Usage: orvane-link " + command)) << usage.output;
    for (std::string ask : {"--help", "-h"}) {
      auto same = run({command, ask});
      EXPECT_EQ(same.exit_code, 0) << command << " " << ask;
      EXPECT_EQ(same.output, usage.output) << command << " " << ask;
    }
  }
  EXPECT_EQ(run({"help", "--version"}).output, run({"help", "version"}).output);
  EXPECT_EQ(olink::testing::read_text(home.config_dir() / "config.json"), config);
  EXPECT_FALSE(fs::exists(home.home() / ".orvane/audit.log"));
}

TEST_F(Help, PairKeepsTheFlagParsersText) {
  const std::string flag_usage = "Usage of pair:\n  -server string\n    \tOrvane address (default \"http://127.0.0.1:1\")\n";
  const EnvChanges server{{"ORVANE_SERVER", "http://127.0.0.1:1"}};
  auto usage = run({"help", "pair"}, server);
  EXPECT_EQ(usage.exit_code, 0);
  EXPECT_TRUE(usage.output.starts_with("Usage: orvane-link pair [-server URL]\n")) << usage.output;
  EXPECT_TRUE(usage.output.ends_with("\n\n" + flag_usage)) << usage.output;

  // pair's own help request: the usage on standard error, then pairing carries on.
  auto asked = run({"pair", "--help"}, server);
  EXPECT_TRUE(asked.errors.starts_with(flag_usage)) << asked.errors;
  EXPECT_TRUE(asked.output.starts_with("Enter the 6-digit code")) << asked.output;
}

TEST_F(Help, Version) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"version"}, {"version", "extra"}}) {
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, std::string("orvane-link ") + kVersion + "\n");
  }
}

TEST_F(Help, OtherWordsStillUnknown) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-v"},
                                        {"-help"},
                                        {"--helps"},
                                        {"Help"},
                                        {"HELP"},
                                        {"--Version"},
                                        {"versions"},
                                        {"help", "nosuch"},
                                        {"help", "RUN"}}) {
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, "Error: unknown command \"" + args.back() + "\"\n");
  }
}

}  // namespace
}  // namespace olink::app
