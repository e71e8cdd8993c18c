// Bash completion: the script sourced in a non-interactive bash, its function called
// with COMP_WORDS as bash would set them.
#include "app/program_testing.h"

namespace olink::app {
namespace {

namespace fs = std::filesystem;

class Completion : public ProgramTest {
 protected:
  // COMPREPLY, one word a line, for the command line `words` completed at its last word.
  std::string complete(const std::vector<std::string>& words) {
    std::string script = "source \"$1\"\nshift\nCOMP_WORDS=(\"$@\")\nCOMP_CWORD=$(($# - 1))\n_orvane_link\n"
                         "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done\n";
    std::vector<std::string> argv{"bash", "--norc", "--noprofile", "-c", script, "bash", OLINK_COMPLETION,
                                  OLINK_EXECUTABLE};
    argv.insert(argv.end(), words.begin(), words.end());
    auto r = platform::run_process({.argv = argv,
                                    .working_dir = home.home().string(),
                                    .env_changes = {{"HOME", home.home().string()},
                                                    {"XDG_CONFIG_HOME", home.config_dir().parent_path().string()},
                                                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}},
                                    .timeout = std::chrono::seconds(30)});
    EXPECT_TRUE(r);
    EXPECT_EQ(r->errors, "");
    return r->output;
  }
};

TEST_F(Completion, EveryCommandTheProgramLists) {
  std::string expected;
  for (const auto& name : listed_commands(run({"help"}).output)) expected += name + "\n";
  EXPECT_EQ(complete({""}), expected + "--help\n--version\n");
  EXPECT_EQ(complete({"help", ""}), expected);
}

TEST_F(Completion, Words) {
  pair({"My Work"});
  fs::create_directories(home.home() / "Projects");
  const std::string orvane = (home.home() / "Orvane").string();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"s"}, "status\n"},
      {{"ver"}, "version\n"},
      {{"--v"}, "--version\n"},
      {{"level", ""}, "1\n2\n3\n"},
      {{"level", "2", ""}, ""},
      {{"folders", ""}, "add\nremove\n"},
      {{"folders", "re"}, "remove\n"},
      {{"folders", "remove", ""}, orvane + "\n" + home.home().string() + "/My\\ Work\n"},
      {{"folders", "remove", home.home().string() + "/My"}, home.home().string() + "/My\\ Work\n"},
      {{"folders", "remove", home.home().string() + "/My\\ W"}, home.home().string() + "/My\\ Work\n"},
      {{"folders", "add", home.home().string() + "/Pro"}, (home.home() / "Projects").string() + "\n"},
      {{"install", ""}, "--service\n"},
      {{"pair", "-"}, "-server\n--server\n"},
      {{"status", ""}, ""},
  };
  for (const auto& [words, offered] : cases) EXPECT_EQ(complete(words), offered) << words.back();
}

TEST_F(Completion, NoFoldersWhenNotPaired) { EXPECT_EQ(complete({"folders", "remove", ""}), ""); }

}  // namespace
}  // namespace olink::app
