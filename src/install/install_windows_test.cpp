// The Windows half of installing, in a home of the test's own: the registry values
// under keys of the test's own below the current user, a real shortcut, real copies and
// real processes. The whole uninstall is left to the shared test: here it would forget
// the person's own device key and browser registrations.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "audit/audit.h"
#include "core/base64.h"
#include "core/files.h"
#include "core/system_windows.h"
#include "install/detail.h"
#include "install/install.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "platform/shortcut.h"
#include "testing/testing.h"

namespace olink::install {
namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;
using namespace std::chrono_literals;
using registry::Root;

constexpr char kProbeLog[] = "OLINK_INSTALL_PROBE_LOG";

std::string unique(std::string_view prefix) {
  return std::string(prefix) + core::base64url_encode(platform::random_bytes(9));
}

std::wstring this_executable() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::optional<std::string> text_value(const std::string& key, std::string_view name) {
  auto value = registry::text(Root::current_user, key, name);
  return value ? *value : std::nullopt;
}

std::optional<std::uint32_t> number_value(const std::string& key, std::string_view name) {
  auto value = registry::number(Root::current_user, key, name);
  return value ? *value : std::nullopt;
}

TEST(WindowsPlaces, FollowTheUsersFolders) {
  olink::testing::FakeHome home;
  Places at = places();
  fs::path roaming = core::utf8_path(core::environment(L"APPDATA"));
  EXPECT_EQ(at.dir, home.data_home() / "Orvane Link");
  EXPECT_EQ(at.exe, home.data_home() / "Orvane Link" / "Orvane Link.exe");
  EXPECT_EQ(at.menu_entry, roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Orvane Link.lnk");
  // The configuration lives in the install folder and goes with it.
  EXPECT_EQ(at.config, at.dir);
  EXPECT_EQ(at.run_key, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  EXPECT_EQ(at.uninstall_key, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneLink");
  EXPECT_TRUE(at.record.empty() && at.autostart.empty() && at.icon.empty());

  olink::testing::ScopedEnv no_roaming("APPDATA", std::nullopt);
  EXPECT_TRUE(places().menu_entry.empty());
  EXPECT_EQ(add_start_menu(places()).error().text, "no APPDATA folder");
}

// An installed executable of 12 KiB and a little more in the test home; the registry
// keys the test's own.
class WindowsInstall : public ::testing::Test {
 protected:
  WindowsInstall() {
    at.run_key = root + "\\Run";
    at.uninstall_key = root + "\\Uninstall\\OrvaneLink";
    fs::create_directories(at.dir);
    std::ofstream(at.exe, std::ios::binary) << std::string(12 * 1024 + 100, 'x');
  }
  ~WindowsInstall() override { (void)registry::remove_key(root); }

  olink::testing::FakeHome home;
  const std::string root = unique("Software\\Orvane Link test ");
  Places at = places();
};

TEST_F(WindowsInstall, RegisteringWritesTheValuesAndTheShortcut) {
  register_installation(at, "1.2.3");
  const std::string exe = at.exe.string();
  EXPECT_EQ(text_value(at.run_key, "Orvane Link"), "\"" + exe + "\"");
  const std::pair<std::string, std::string> texts[] = {
      {"DisplayName", "Orvane Link"},   {"DisplayVersion", "1.2.3"},         {"Publisher", "BRASK S.R.L."},
      {"DisplayIcon", exe},             {"InstallLocation", at.dir.string()}, {"UninstallString", "\"" + exe + "\" uninstall"},
  };
  for (const auto& [name, value] : texts) EXPECT_EQ(text_value(at.uninstall_key, name), value) << name;
  const std::pair<std::string, std::uint32_t> numbers[] = {
      {"EstimatedSize", 12}, {"NoModify", 1}, {"NoRepair", 1}, {"StartMenu", 1}};
  for (const auto& [name, value] : numbers) EXPECT_EQ(number_value(at.uninstall_key, name), value) << name;
  EXPECT_EQ(installed_version(at), "1.2.3");

  auto link = platform::read_shortcut(at.menu_entry);
  ASSERT_TRUE(link) << link.error().text;
  EXPECT_EQ(link->target, at.exe);
  EXPECT_EQ(link->working_dir, at.dir);
  EXPECT_EQ(link->icon, at.exe);
  EXPECT_EQ(link->icon_index, 0);
}

// The installed copy's start rewrites the version and the publisher, and makes no
// entry where none is.
TEST_F(WindowsInstall, RefreshingRewritesOnlyAnEntryThatExists) {
  refresh_record("2.0.0", at);
  EXPECT_FALSE(registry::exists(Root::current_user, at.uninstall_key));
  EXPECT_EQ(installed_version(at), "");

  register_installation(at, "1.2.3");
  ASSERT_TRUE(registry::set_text(at.uninstall_key, "Publisher", "someone else"));
  refresh_record("2.0.0", at);
  EXPECT_EQ(installed_version(at), "2.0.0");
  EXPECT_EQ(text_value(at.uninstall_key, "Publisher"), "BRASK S.R.L.");
  EXPECT_EQ(text_value(at.uninstall_key, "DisplayName"), "Orvane Link");
}

// A shortcut the person deleted stays deleted while the entry notes it; without the
// note it comes back; without an entry nothing is made.
TEST_F(WindowsInstall, ShortcutMadeOnceWhileNoted) {
  start_menu_once(at);
  EXPECT_FALSE(fs::exists(at.menu_entry));

  register_installation(at, "1.2.3");
  ASSERT_TRUE(fs::exists(at.menu_entry));
  fs::remove(at.menu_entry);
  start_menu_once(at);
  EXPECT_FALSE(fs::exists(at.menu_entry));

  ASSERT_TRUE(registry::remove_value(at.uninstall_key, "StartMenu"));
  start_menu_once(at);
  EXPECT_TRUE(fs::exists(at.menu_entry));
  EXPECT_EQ(number_value(at.uninstall_key, "StartMenu"), 1u);
}

// A shortcut that cannot be made is named and logged, and not noted, so a later start
// tries again.
TEST_F(WindowsInstall, ShortcutFailureIsLoggedNotNoted) {
  // The shortcut's folder cannot be made where a file has its name.
  fs::create_directories(at.menu_entry.parent_path().parent_path());
  olink::testing::write_text(at.menu_entry.parent_path(), "not a folder");
  auto made = add_start_menu(at);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().text.starts_with("start menu shortcut: ")) << made.error().text;

  register_installation(at, "1.2.3");
  EXPECT_FALSE(number_value(at.uninstall_key, "StartMenu"));
  auto log = olink::testing::read_lines(*audit::path());
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find(R"("action":"install")"), std::string::npos) << log.back();
  EXPECT_NE(log.back().find("start menu shortcut: "), std::string::npos) << log.back();
}

TEST_F(WindowsInstall, CopyGoesThroughNewAndGivesTheSystemsErrors) {
  const fs::path target = home.home() / "target.exe";
  ASSERT_TRUE(copy_exe(at.exe.string(), target.string()));
  EXPECT_EQ(olink::testing::read_text(target), olink::testing::read_text(at.exe));
  EXPECT_FALSE(fs::exists(target.string() + ".new"));

  const std::string missing = (home.home() / "none.exe").string();
  auto from_nothing = copy_exe(missing, target.string());
  ASSERT_FALSE(from_nothing);
  EXPECT_TRUE(from_nothing.error().text.starts_with("open " + missing + ": ")) << from_nothing.error().text;
  EXPECT_EQ(from_nothing.error().sys, ENOENT);

  const fs::path folder = home.home() / "a folder";
  fs::create_directories(folder / "inside");
  auto onto_folder = copy_exe(at.exe.string(), folder.string());
  ASSERT_FALSE(onto_folder);
  EXPECT_TRUE(onto_folder.error().text.starts_with("rename ")) << onto_folder.error().text;
}

// Windows does not tell names apart by letter case, and neither does the check.
TEST_F(WindowsInstall, TheInstalledCopyWhateverItsLetterCase) {
  std::string shouted = at.exe.string();
  CharUpperBuffA(shouted.data(), static_cast<DWORD>(shouted.size()));
  EXPECT_TRUE(is_installed_copy(shouted, at));
  EXPECT_TRUE(is_installed_copy(at.exe.string(), at));
  EXPECT_FALSE(is_installed_copy((home.home() / "Orvane Link.exe").string(), at));
}

TEST_F(WindowsInstall, UninstallingRemovesTheEntriesAndKeepsToItsFolder) {
  register_installation(at, "1.2.3");
  remove_entries(at);
  ASSERT_TRUE(remove_record(at));
  EXPECT_FALSE(fs::exists(at.menu_entry));
  EXPECT_FALSE(text_value(at.run_key, "Orvane Link"));
  EXPECT_FALSE(registry::exists(Root::current_user, at.uninstall_key));
  // An entry already gone is no failure.
  EXPECT_TRUE(remove_record(at));

  EXPECT_TRUE(expected_folders(at));
  Places elsewhere = at;
  elsewhere.dir = home.data_home() / "elsewhere";
  Places none = at;
  none.dir.clear();
  EXPECT_FALSE(expected_folders(elsewhere));
  EXPECT_FALSE(expected_folders(none));
}

// Run as a program of its own by the tests below (through GTEST_FILTER, since a restart
// passes no arguments): notes that it started.
TEST(InstallProbe, NotesItsStart) {
  const char* log = std::getenv(kProbeLog);
  if (!log) GTEST_SKIP() << "started by WindowsInstall.RestartStartsTheProgram";
  std::ofstream(core::utf8_path(log), std::ios::app) << GetCurrentProcessId() << "\n";
}

TEST_F(WindowsInstall, RestartStartsTheProgram) {
  const fs::path probe = at.dir / "probe.exe";
  fs::copy_file(this_executable(), probe, fs::copy_options::overwrite_existing);
  const fs::path log = home.home() / "probe.log";
  olink::testing::ScopedEnv filter("GTEST_FILTER", "InstallProbe.NotesItsStart");
  olink::testing::ScopedEnv noted(kProbeLog, log.string());
  ASSERT_TRUE(restart_into(probe.string()));
  EXPECT_TRUE(olink::testing::eventually([&] { return fs::exists(log); }, 60s));
}

// The clean-up script removes the install folder with everything in it.
TEST_F(WindowsInstall, CleanUpRemovesTheFolder) {
  at.exe = at.dir / (unique("probe ") + ".exe");  // no other program's name for taskkill
  olink::testing::write_text(at.dir / "config.json", "{}");
  ASSERT_TRUE(remove_after_exit(at));
  EXPECT_TRUE(olink::testing::eventually([&] { return !fs::exists(at.dir); }, 60s));
}

}  // namespace
}  // namespace olink::install
