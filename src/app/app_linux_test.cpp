// What the real executable leaves for the browsers and what its usage names, the Linux way.
#include "app/program_testing.h"
#include "bridge/bridge.h"

namespace olink::app {
namespace {

namespace fs = std::filesystem;

using RunCommand = ProgramTest;

TEST_F(RunCommand, RegistersTheHostForItself) {
  pair();
  run({"run"});  // ends at once here: there is no device key
  for (const char* browser : {"google-chrome", "chromium", "microsoft-edge"}) {
    auto manifest = olink::testing::read_text(home.config_dir().parent_path() / browser /
                                              "NativeMessagingHosts/com.brask.orvane.json");
    EXPECT_EQ(manifest, bridge::manifest(fs::canonical(OLINK_EXECUTABLE).string())) << browser;
  }
}

using SystemHelp = ProgramTest;

// The usage names Linux's places and facilities.
TEST_F(SystemHelp, NamesLinuxPlaces) {
  auto usage = run({"help"});
  EXPECT_NE(usage.output.find("\n  install [--service]          Install for this user, or run 'run' as a systemd user "
                              "service\n"),
            std::string::npos)
      << usage.output;
  EXPECT_TRUE(usage.output.ends_with("for a command's usage; see also orvane-link(1).\n")) << usage.output;
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"pair", {"\nwith ~/Orvane as its allowed folder.\n"}},
      {"run", {"Lost connections are retried. Under systemd (see\ninstall --service)"}},
      {"install", {"~/.local/share/orvane-link", "~/.config/systemd/user/orvane-link.service", "systemctl --user"}},
      {"uninstall", {"removes the user service", "(~/.orvane/audit.log)"}},
  };
  for (const auto& [command, words] : cases) {
    auto help = run({"help", command});
    for (const auto& word : words) EXPECT_NE(help.output.find(word), std::string::npos) << command << ": " << word;
  }
}

}  // namespace
}  // namespace olink::app
