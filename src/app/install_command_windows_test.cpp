// install, status and uninstall through the real executable in a home of its own: the
// Windows entries, under the current user's own keys. Run only in the tests' own Wine
// prefix: elsewhere it would take this account's installation, browser registration
// and device key.

#include "app/build_settings.h"
#include "app/program_testing.h"
#include "core/files.h"
#include "core/system_windows.h"
#include "platform/registry.h"
#include "platform/shortcut.h"

namespace olink::app {
namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;
using namespace std::chrono_literals;

constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kEntryKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneLink";
constexpr const char* kHostKeys[] = {"Software\\Google\\Chrome\\NativeMessagingHosts\\com.brask.orvane",
                                     "Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.brask.orvane"};

std::optional<std::string> text_value(const std::string& key, std::string_view name) {
  auto value = registry::text(registry::Root::current_user, key, name);
  return value ? *value : std::nullopt;
}

class InstallCommand : public ProgramTest {
 protected:
  void SetUp() override {
    if (!olink::testing::under_wine()) {
      GTEST_SKIP() << "installs and uninstalls for this account (its Run value, installed-apps entry, browser "
                      "registration and device key): only in the tests' own Wine prefix";
    }
  }

  fs::path installed() const { return home.data_home() / "Orvane Link" / "Orvane Link.exe"; }
  fs::path shortcut() const {
    return core::utf8_path(core::environment(L"APPDATA")) / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
           "Orvane Link.lnk";
  }
  // Runs the installed copy like run() runs the built one.
  platform::ProcessResult run_installed(const std::string& command) {
    auto r = platform::run_process(
        {.argv = {installed().string(), command}, .working_dir = home.home().string(), .timeout = 60s});
    EXPECT_TRUE(r);
    EXPECT_FALSE(r && r->timed_out) << "the installed copy did not end within the time limit";
    return *r;
  }
};

TEST_F(InstallCommand, InstallsShowsStatusAndUninstalls) {
  // Ends, though it started the installed copy: that one holds none of its handles.
  auto first = run({"install"});
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  const std::string exe = installed().string();
  EXPECT_EQ(first.output, "Installed Orvane Link " + std::string(kVersion) + " at " + exe + " and started it.\n");
  EXPECT_EQ(fs::file_size(installed()), fs::file_size(OLINK_EXECUTABLE));
  EXPECT_EQ(text_value(kRunKey, "Orvane Link"), "\"" + exe + "\"");
  const std::pair<std::string, std::string> entry[] = {{"DisplayName", "Orvane Link"},
                                                       {"DisplayVersion", kVersion},
                                                       {"InstallLocation", installed().parent_path().string()},
                                                       {"UninstallString", "\"" + exe + "\" uninstall"}};
  for (const auto& [name, value] : entry) EXPECT_EQ(text_value(kEntryKey, name), value) << name;
  auto noted = registry::number(registry::Root::current_user, kEntryKey, "StartMenu");
  EXPECT_TRUE(noted && *noted == 1u);
  auto link = platform::read_shortcut(shortcut());
  ASSERT_TRUE(link) << link.error().text;
  EXPECT_EQ(link->target, installed());
  EXPECT_EQ(link->working_dir, installed().parent_path());

  // Run from the installed folder, it registers itself as the browsers' host.
  auto again = run_installed("install");
  ASSERT_EQ(again.exit_code, 0) << again.errors;
  EXPECT_EQ(again.output, "Orvane Link " + std::string(kVersion) + " is installed at " + exe + "\n");
  const fs::path manifest = installed().parent_path() / "com.brask.orvane.json";
  for (const char* key : kHostKeys) EXPECT_EQ(text_value(key, ""), manifest.string()) << key;
  auto status = run_installed("status");
  EXPECT_EQ(status.exit_code, 0) << status.errors;
  EXPECT_EQ(status.output, "Not paired.\n");

  olink::testing::write_text(home.home() / ".orvane" / "audit.log", "{}\n");
  auto removed = run_installed("uninstall");
  ASSERT_EQ(removed.exit_code, 0) << removed.errors;
  EXPECT_EQ(removed.output, "");
  EXPECT_FALSE(text_value(kRunKey, "Orvane Link"));
  EXPECT_FALSE(registry::exists(registry::Root::current_user, kEntryKey));
  EXPECT_FALSE(fs::exists(shortcut()));
  for (const char* key : kHostKeys) EXPECT_FALSE(registry::exists(registry::Root::current_user, key)) << key;
  // The folder goes once the uninstalling copy has ended.
  EXPECT_TRUE(olink::testing::eventually([&] { return !fs::exists(installed().parent_path()); }, 60s));
  EXPECT_TRUE(fs::exists(home.home() / ".orvane" / "audit.log"));
}

}  // namespace
}  // namespace olink::app
