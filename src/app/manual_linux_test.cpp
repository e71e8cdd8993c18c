// The manual page renders without warnings and names every command the program lists.
#include <regex>

#include "app/build_settings.h"
#include "app/program_testing.h"

namespace olink::app {
namespace {

bool can_run(const std::string& program) {
  auto found = platform::run_process({.argv = {"sh", "-c", "command -v " + program}});
  return found && found->exit_code == 0;
}

// The page as text: through man when it is there, else groff.
platform::ProcessResult rendered() {
  std::vector<std::string> argv = can_run("man") ? std::vector<std::string>{"man", "-l", OLINK_MANUAL}
                                                 : std::vector<std::string>{"groff", "-man", "-Tutf8", OLINK_MANUAL};
  auto result = platform::run_process({.argv = argv,
                                       .env_changes = {{"MANPAGER", "cat"}, {"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}},
                                       .timeout = std::chrono::seconds(60)});
  EXPECT_TRUE(result);
  return *result;
}

class Manual : public ProgramTest {
 protected:
  void SetUp() override {
    if (can_run("groff")) return;
    if (std::getenv("CI")) FAIL() << "groff is missing (apt-get install groff-base)";
    GTEST_SKIP() << "groff is missing (apt-get install groff-base)";
  }
};

TEST_F(Manual, RendersWithoutWarnings) {
  auto checked = platform::run_process({.argv = {"groff", "-man", "-ww", "-z", OLINK_MANUAL}});
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->exit_code, 0);
  EXPECT_EQ(checked->errors, "");
}

TEST_F(Manual, NamesEveryCommandAndTheVersion) {
  auto page = rendered();
  ASSERT_EQ(page.exit_code, 0) << page.errors;
  EXPECT_NE(page.output.find(std::string("orvane-link ") + kVersion), std::string::npos);
  const std::string commands = page.output.substr(page.output.find("\nCOMMANDS\n"));
  auto names = listed_commands(run({"help"}).output);
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    // Each command opens an entry of the COMMANDS section.
    EXPECT_TRUE(std::regex_search(commands, std::regex("\n {7}" + name + "\\b"))) << name;
  }
  for (std::string section : {"\nFILES\n", "\nENVIRONMENT\n", "\nEXIT STATUS\n", "\nSECURITY\n"}) {
    EXPECT_NE(page.output.find(section), std::string::npos) << section;
  }
  for (std::string file : {"config.json", "device.key", "audit.log", "trash", "index.db", "bridge.json"}) {
    EXPECT_NE(page.output.find(file), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace olink::app
