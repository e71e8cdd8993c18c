// What the real executable leaves for the browsers, the Windows way (the manifest beside
// it and a key for each browser, in the test's own Wine prefix or test account), and
// what its usage names.
#include "app/program_testing.h"
#include "bridge/bridge.h"
#include "platform/registry.h"

namespace olink::app {
namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;

class RunCommand : public ProgramTest {
 protected:
  void TearDown() override { bridge::unregister_host(executable); }

  const std::string executable = fs::canonical(OLINK_EXECUTABLE).string();
};

TEST_F(RunCommand, RegistersTheHostForItself) {
  pair();
  run({"run"});  // ends at once here: there is no device key
  const fs::path beside = fs::path(executable).parent_path() / "com.brask.orvane.json";
  EXPECT_EQ(olink::testing::read_text(beside), bridge::manifest(executable));
  for (const char* key : {"Software\\Google\\Chrome\\NativeMessagingHosts\\com.brask.orvane",
                          "Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.brask.orvane"}) {
    auto named = registry::text(registry::Root::current_user, key, "");
    ASSERT_TRUE(named && *named) << key;
    EXPECT_EQ(**named, beside.string()) << key;
  }
}

using SystemHelp = ProgramTest;

// The usage names Windows' places and facilities, and none of Linux's.
TEST_F(SystemHelp, NamesWindowsPlaces) {
  auto usage = run({"help"});
  EXPECT_NE(usage.output.find("\n  install                      Install for this user: start at login and from the "
                              "Start menu\n"),
            std::string::npos)
      << usage.output;
  EXPECT_TRUE(usage.output.ends_with("\nRun 'orvane-link help <command>' for a command's usage.\n")) << usage.output;
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"pair", {"\nwith %USERPROFILE%\\Orvane as its allowed folder.\n"}},
      {"run", {"Lost connections are retried.\n"}},
      {"install",
       {"%LOCALAPPDATA%\\Orvane Link\\Orvane Link.exe",
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "the Start menu shortcut"}},
      {"uninstall",
       {"Credential Manager", "the Run value", "%LOCALAPPDATA%\\Orvane Link,", "(%USERPROFILE%\\.orvane\\audit.log)"}},
      {"unpair", {}},
      {"status", {}},
  };
  std::vector<std::string> texts = {usage.output};
  for (const auto& [command, words] : cases) {
    auto help = run({"help", command});
    EXPECT_TRUE(help.output.starts_with("Usage: orvane-link " + command)) << help.output;
    for (const auto& word : words) EXPECT_NE(help.output.find(word), std::string::npos) << command << ": " << word;
    texts.push_back(help.output);
  }
  for (const auto& text : texts) {
    for (std::string linux_word : {"systemd", "systemctl", "--service", "~/", "XDG", ".local", ".config", "keyring",
                                   "orvane-link(1)"}) {
      EXPECT_EQ(text.find(linux_word), std::string::npos) << linux_word << " in\n" << text;
    }
  }
}

TEST_F(SystemHelp, InstallTakesNoArguments) {
  auto extra = run({"install", "now"});
  EXPECT_EQ(extra.exit_code, 1);
  EXPECT_EQ(extra.errors, "Error: usage: orvane-link install\n");
  auto service = run({"install", "--service"});
  EXPECT_EQ(service.exit_code, 1);
  EXPECT_EQ(service.errors,
            "Error: install --service needs systemd: on Windows, install alone starts Orvane Link at login\n");
}

}  // namespace
}  // namespace olink::app
