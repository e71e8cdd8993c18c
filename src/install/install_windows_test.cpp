// The Windows half of installing, in a home of the test's own: the registry values
// under keys of the test's own below the current user, a real shortcut, real copies and
// real processes. The whole uninstall is left to the Linux test: here it would forget
// the person's own device key and browser registrations.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "audit/audit.h"
#include "core/base64.h"
#include "core/files.h"
#include "core/system_windows.h"
#include "install/detail.h"
#include "install/install.h"
#include "platform/files.h"
#include "platform/process.h"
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
constexpr char kStarterPid[] = "OLINK_INSTALL_STARTER_PID";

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

// The installed program, as the child processes below see themselves: this test
// program run from the install folder.
Places running_copy() {
  Places at;
  at.exe = this_executable();
  at.dir = at.exe.parent_path();
  return at;
}

// Run in processes of their own by the tests below, from a copy of this program in the
// install folder. This one notes its id, then restarts into the program named.
TEST(InstallHelper, Restart) {
  const char* target = std::getenv("OLINK_INSTALL_TARGET");
  if (!target) GTEST_SKIP() << "run by WindowsAfterExit.RestartStartsTheProgramOnceThisOneEnded";
  olink::testing::write_text(std::getenv(kStarterPid), std::to_string(GetCurrentProcessId()));
  ASSERT_TRUE(restart_into(target));
  // A program started at once would find this process still running: it gets the time
  // to show that.
  (void)olink::testing::eventually([] { return fs::exists(core::utf8_path(std::getenv(kProbeLog))); }, 3s);
}

// Holds a file in the install folder, as the running program holds its executable, and
// has the folder removed; the folder can go only once this process has ended.
TEST(InstallHelper, RemoveFolder) {
  const char* held = std::getenv("OLINK_INSTALL_HELD");
  if (!held) GTEST_SKIP() << "run by WindowsAfterExit.CleanUp*";
  // No sharing: nothing deletes it while it is open, and it closes with this process.
  HANDLE file = CreateFileW(core::to_wide(held).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  auto removing = remove_after_exit(running_copy());
  ASSERT_TRUE(removing) << removing.error().text;
}

// Another running copy of the installed program, until it is ended.
TEST(InstallHelper, RunUntilEnded) {
  if (!std::getenv("OLINK_INSTALL_RUN")) GTEST_SKIP() << "run by WindowsAfterExit.CleanUpEndsTheOtherCopiesFirst";
  std::cout << "running" << std::endl;
  Sleep(INFINITE);
}

// Started by the restart with no arguments (GTEST_FILTER picks this): notes whether
// the process that restarted it had ended.
TEST(InstallProbe, NotesItsStart) {
  const char* log = std::getenv(kProbeLog);
  if (!log) GTEST_SKIP() << "started by WindowsAfterExit.RestartStartsTheProgramOnceThisOneEnded";
  const int starter = std::stoi(olink::testing::read_text(std::getenv(kStarterPid)));
  ASSERT_TRUE(core::write_private_file(core::utf8_path(log),
                                       olink::testing::process_ended(starter) ? "ended" : "running"));
}

// Reads the child's output up to the line, past what the test framework prints first.
bool prints(platform::Child& child, std::string_view line) {
  for (auto next = child.read_line(60s); next; next = child.read_line(60s)) {
    if (next->ends_with('\r')) next->pop_back();
    if (*next == line) return true;
  }
  return false;
}

// The install folder's copy of this program, under a name of its own so that ending
// the other copies ends no one else's program.
class WindowsAfterExit : public WindowsInstall {
 protected:
  WindowsAfterExit() {
    fs::remove(at.exe);
    at.exe = at.dir / (unique("probe ") + ".exe");
    fs::copy_file(this_executable(), at.exe);
  }

  // Runs a helper from the install folder, the folder its current one.
  void run_helper(std::string_view name, std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    auto helper = platform::run_process({.argv = {at.exe.string(), "--gtest_filter=InstallHelper." + std::string(name)},
                                         .working_dir = at.dir.string(),
                                         .env_changes = std::move(env),
                                         .timeout = 60s});
    ASSERT_TRUE(helper) << helper.error().text;
    ASSERT_EQ(helper->exit_code, 0) << helper->output << helper->errors;
  }
};

// The folder's path has spaces in it, as the program's own has.
TEST_F(WindowsAfterExit, RestartStartsTheProgramOnceThisOneEnded) {
  const fs::path log = home.home() / "probe.log";
  run_helper("Restart", {{"OLINK_INSTALL_TARGET", at.exe.string()},
                         {kStarterPid, (home.home() / "starter.pid").string()},
                         {kProbeLog, log.string()},
                         {"GTEST_FILTER", "InstallProbe.NotesItsStart"}});
  ASSERT_TRUE(olink::testing::eventually([&] { return fs::exists(log); }, 60s)) << "the program never started";
  EXPECT_EQ(olink::testing::read_text(log), "ended");
}

// The folder goes with everything in it, though the uninstalling process held a file
// in it and had it as its current folder until it ended.
TEST_F(WindowsAfterExit, CleanUpRemovesTheFolderOnceThisProcessEnded) {
  olink::testing::write_text(at.dir / "config.json", "{}");
  fs::create_directories(at.dir / "inside");
  run_helper("RemoveFolder", {{"OLINK_INSTALL_HELD", (at.dir / "held").string()}});
  EXPECT_TRUE(olink::testing::eventually([&] { return !fs::exists(at.dir); }, 60s));
}

// Another running copy holds the executable in the folder too: it is ended first, the
// uninstalling one is not.
TEST_F(WindowsAfterExit, CleanUpEndsTheOtherCopiesFirst) {
  if (olink::testing::under_wine()) GTEST_SKIP() << "Wine's taskkill refuses the /fi filter that spares the uninstalling copy";
  auto other = platform::Child::start({.argv = {at.exe.string(), "--gtest_filter=InstallHelper.RunUntilEnded"},
                                       .env_changes = {{"OLINK_INSTALL_RUN", "1"}}});
  ASSERT_TRUE(other) << other.error().text;
  ASSERT_TRUE(prints(**other, "running")) << (*other)->output();
  run_helper("RemoveFolder", {{"OLINK_INSTALL_HELD", (at.dir / "held").string()}});
  EXPECT_TRUE((*other)->wait(60s)) << "the other copy still runs";
  EXPECT_TRUE(olink::testing::eventually([&] { return !fs::exists(at.dir); }, 60s));
}

}  // namespace
}  // namespace olink::install
