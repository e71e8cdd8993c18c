// install and uninstall through the real executable in a home of its own: the Linux entries.
#include <thread>

#include "app/build_settings.h"
#include "app/program_testing.h"

namespace olink::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InstallCommand : public ProgramTest {
 protected:
  fs::path installed() const { return home.data_home() / "orvane-link" / "orvane-link"; }
  // Runs the installed copy like run() runs the built one.
  platform::ProcessResult run_installed(const std::string& command) {
    auto r = platform::run_process({.argv = {installed().string(), command},
                                    .working_dir = home.home().string(),
                                    .env_changes = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                                    {"ORVANE_SERVER", std::nullopt}},
                                    .timeout = 60s});
    EXPECT_TRUE(r);
    return *r;
  }
};

TEST_F(InstallCommand, InstallsRefreshesAndUninstalls) {
  auto first = run({"install"});
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  EXPECT_EQ(first.output, "Installed Orvane Link " + std::string(kVersion) + " at " + installed().string() +
                              " and started it.\n");
  EXPECT_EQ(fs::file_size(installed()), fs::file_size(OLINK_EXECUTABLE));
  const fs::path entries[] = {home.config_dir().parent_path() / "autostart/orvane-link.desktop",
                              home.data_home() / "applications/orvane-link.desktop",
                              home.data_home() / "icons/hicolor/scalable/apps/orvane-link.svg",
                              home.data_home() / "orvane-link/install.json"};
  for (const fs::path& entry : entries) EXPECT_TRUE(fs::exists(entry)) << entry;

  auto again = run_installed("install");
  ASSERT_EQ(again.exit_code, 0) << again.errors;
  EXPECT_EQ(again.output, "Orvane Link " + std::string(kVersion) + " is installed at " + installed().string() + "\n");

  olink::testing::write_text(home.home() / ".orvane/audit.log", "{}\n");
  auto removed = run_installed("uninstall");
  ASSERT_EQ(removed.exit_code, 0) << removed.errors;
  EXPECT_EQ(removed.output, "");
  // The folder goes once the uninstalling process has ended.
  for (auto end = std::chrono::steady_clock::now() + 30s;
       fs::exists(installed().parent_path()) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(fs::exists(installed().parent_path()));
  for (const fs::path& entry : entries) EXPECT_FALSE(fs::exists(entry)) << entry;
  EXPECT_TRUE(fs::exists(home.home() / ".orvane/audit.log"));
}

}  // namespace
}  // namespace olink::app
