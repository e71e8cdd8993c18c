// Installing a real program (a probe that runs until ended) into a temporary home:
// its files, its start, replacing a running older copy, and uninstalling through a
// real process that ends before its clean-up runs.
#include "install/install.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <thread>

#include "platform/process.h"
#include "platform/processes.h"
#include "testing/testing.h"

namespace olink::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using olink::testing::read_text;

// Polls `check` until it holds; a broken program only makes the test wait this long.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = 30s) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

nlohmann::json record_of(const Places& at) { return nlohmann::json::parse(read_text(at.record)); }

class InstallTest : public ::testing::Test {
 protected:
  ~InstallTest() override {
    // Only the copies this test started run from its temporary folder.
    platform::end_processes_running(at_.exe.string(), 2s);
  }
  std::vector<int> running() { return platform::processes_running(at_.exe.string()); }
  // The pids the started copies noted, in order.
  std::vector<int> started() {
    std::vector<int> pids;
    for (const auto& line : olink::testing::read_lines(log_)) pids.push_back(std::stoi(line));
    return pids;
  }

  olink::testing::FakeHome home_;
  Places at_ = places();
  fs::path log_ = home_.home() / "probe.log";
  olink::testing::ScopedEnv log_env_{"OLINK_PROBE_LOG", log_.string()};
};

TEST_F(InstallTest, PlacesFollowXdg) {
  EXPECT_EQ(at_.dir, home_.data_home() / "orvane-link");
  EXPECT_EQ(at_.exe, home_.data_home() / "orvane-link" / "orvane-link");
  EXPECT_EQ(at_.record, at_.dir / "install.json");
  EXPECT_EQ(at_.autostart, home_.config_dir().parent_path() / "autostart" / "orvane-link.desktop");
  EXPECT_EQ(at_.menu_entry, home_.data_home() / "applications" / "orvane-link.desktop");
  EXPECT_EQ(at_.icon, home_.data_home() / "icons/hicolor/scalable/apps/orvane-link.svg");
  olink::testing::ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(places().dir, home_.home() / ".local/share/orvane-link");
}

TEST_F(InstallTest, FirstInstallLaysDownEverythingAndStartsTheInstalledCopy) {
  auto started_copy = install_from(OLINK_PROBE, "0.4.8", at_);
  ASSERT_TRUE(started_copy) << started_copy.error().text;
  EXPECT_TRUE(*started_copy);
  EXPECT_EQ(read_text(at_.exe), read_text(OLINK_PROBE));
  EXPECT_TRUE(fs::status(at_.exe).permissions() == (fs::status(at_.exe).permissions() | fs::perms::owner_exec));
  EXPECT_EQ(fs::status(at_.dir).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(at_.record).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  auto record = record_of(at_);
  EXPECT_EQ(record["version"], "0.4.8");
  EXPECT_EQ(record["publisher"], "BRASK S.R.L.");
  EXPECT_EQ(record["size"], fs::file_size(OLINK_PROBE) / 1024);
  EXPECT_EQ(record["startMenu"], 1);
  EXPECT_EQ(record["location"], at_.dir.string());
  for (const fs::path& entry : {at_.autostart, at_.menu_entry}) {
    std::string text = read_text(entry);
    EXPECT_NE(text.find("\nExec=\"" + at_.exe.string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=" + at_.icon.string() + "\n"), std::string::npos) << text;
  }
  EXPECT_TRUE(read_text(at_.icon).starts_with("<svg"));
  auto manifest = nlohmann::json::parse(
      read_text(home_.config_dir().parent_path() / "chromium/NativeMessagingHosts/com.brask.orvane.json"));
  EXPECT_EQ(manifest["path"], at_.exe.string());
  ASSERT_TRUE(eventually([&] { return started().size() == 1; }));
  EXPECT_EQ(running(), started());
}

TEST_F(InstallTest, NewerCopyEndsTheRunningOlderOne) {
  // The older copy does not end when asked: it is killed after the grace period.
  olink::testing::ScopedEnv stubborn("OLINK_PROBE_IGNORE_TERM", "1");
  ASSERT_TRUE(install_from(OLINK_PROBE, "0.4.8", at_));
  // Once it noted its start, the older copy runs.
  ASSERT_TRUE(eventually([&] { return started().size() == 1; }));
  const int older = started().front();
  auto again = install_from(OLINK_PROBE, "0.4.9", at_);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(record_of(at_)["version"], "0.4.9");
  ASSERT_TRUE(eventually([&] { return started().size() == 2; }));
  EXPECT_EQ(running(), std::vector<int>{started().back()});
  EXPECT_NE(started().back(), older);
}

TEST_F(InstallTest, SameVersionLeavesTheRunningCopyAlone) {
  ASSERT_TRUE(install_from(OLINK_PROBE, "0.4.8", at_));
  ASSERT_TRUE(eventually([&] { return started().size() == 1; }));
  const int first = started().front();
  auto record = record_of(at_);
  record["publisher"] = "changed";
  olink::testing::write_text(at_.record, record.dump());
  ASSERT_TRUE(install_from(OLINK_PROBE, "0.4.8", at_));
  // Started again: the real program hands over to the copy that runs.
  ASSERT_TRUE(eventually([&] { return started().size() == 2; }));
  EXPECT_EQ(record_of(at_)["publisher"], "changed");
  auto both = running();
  EXPECT_NE(std::find(both.begin(), both.end(), first), both.end());
}

// The running copy's path is the kernel's, links resolved; the install folder's is built
// from the environment and may go through a link (/home → /var/home).
TEST(InstalledCopy, RecognisedThroughALinkedHome) {
  olink::testing::TempDir dir;
  fs::create_directory(dir / "real");
  olink::testing::write_text(dir / "real" / "orvane-link", "program");
  olink::testing::write_text(dir / "real" / "other", "program");
  fs::create_directory_symlink(dir / "real", dir / "link");
  Places through_link;
  through_link.exe = dir / "link" / "orvane-link";
  Places real;
  real.exe = dir / "real" / "orvane-link";
  EXPECT_TRUE(is_installed_copy((dir / "real" / "orvane-link").string(), through_link));
  EXPECT_TRUE(is_installed_copy((dir / "link" / "orvane-link").string(), real));
  EXPECT_FALSE(is_installed_copy((dir / "real" / "other").string(), through_link));
}

TEST_F(InstallTest, InstalledCopyOnlyRefreshes) {
  ASSERT_TRUE(install_from(OLINK_PROBE, "0.4.8", at_));
  ASSERT_TRUE(eventually([&] { return started().size() == 1; }));
  auto record = record_of(at_);
  record["publisher"] = "old";
  olink::testing::write_text(at_.record, record.dump());
  const auto written = fs::last_write_time(at_.exe);
  auto relaunched = install_from(at_.exe.string(), "0.5.0", at_);
  ASSERT_TRUE(relaunched);
  EXPECT_FALSE(*relaunched);
  EXPECT_EQ(record_of(at_)["version"], "0.5.0");
  EXPECT_EQ(record_of(at_)["publisher"], "BRASK S.R.L.");
  EXPECT_EQ(fs::last_write_time(at_.exe), written);
  EXPECT_EQ(started().size(), 1u);
}

TEST_F(InstallTest, DeletedMenuEntryStaysDeletedWhileNoted) {
  ASSERT_TRUE(install_from(OLINK_PROBE, "0.4.8", at_));
  fs::remove(at_.menu_entry);
  start_menu_once(at_);
  refresh("0.4.8", at_);
  EXPECT_FALSE(fs::exists(at_.menu_entry));
  auto record = record_of(at_);
  record.erase("startMenu");
  olink::testing::write_text(at_.record, record.dump());
  start_menu_once(at_);
  EXPECT_TRUE(fs::exists(at_.menu_entry));
  EXPECT_EQ(record_of(at_)["startMenu"], 1);
}

TEST_F(InstallTest, CopyGoesThroughNewAndGivesTheSystemsErrors) {
  olink::testing::TempDir dir;
  olink::testing::write_text(dir / "source", "bytes");
  ASSERT_TRUE(copy_exe((dir / "source").string(), (dir / "target").string()));
  EXPECT_EQ(read_text(dir / "target"), "bytes");
  EXPECT_FALSE(fs::exists(dir / "target.new"));
  auto missing = copy_exe((dir / "none").string(), (dir / "target").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "open " + (dir / "none").string() + ": no such file or directory");
  fs::create_directories(dir / "folder");
  auto onto_folder = copy_exe((dir / "source").string(), (dir / "folder").string());
  ASSERT_FALSE(onto_folder);
  EXPECT_TRUE(onto_folder.error().text.starts_with("rename ")) << onto_folder.error().text;
}

TEST_F(InstallTest, UninstallRefusesAnUnexpectedFolder) {
  ASSERT_TRUE(install_from(OLINK_PROBE, "0.4.8", at_));
  Places wrong = at_;
  wrong.dir = home_.data_home() / "elsewhere";
  fs::create_directories(wrong.dir);
  auto refused = uninstall(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "unexpected install folder");
  Places none = at_;
  none.dir.clear();
  EXPECT_EQ(uninstall(none).error().text, "unexpected install folder");
  EXPECT_TRUE(fs::exists(wrong.dir));
  EXPECT_TRUE(fs::exists(at_.exe));
}

// Run in a process of its own by the test below: uninstalls, then ends.
TEST(UninstallHelper, Run) {
  if (!std::getenv("OLINK_UNINSTALL_HELPER")) GTEST_SKIP() << "run by Uninstall.RemovesEverythingButTheActivityLog";
  ASSERT_TRUE(uninstall());
}

TEST_F(InstallTest, UninstallRemovesEverythingButTheActivityLog) {
  ASSERT_TRUE(install_from(OLINK_PROBE, "0.4.8", at_));
  ASSERT_TRUE(eventually([&] { return started().size() == 1; }));
  olink::testing::write_text(home_.config_dir() / "orb.json", "{}");
  olink::testing::write_text(home_.home() / ".orvane/audit.log", "{\"action\":\"level\"}\n");
  auto helper = platform::run_process({.argv = {"/proc/self/exe", "--gtest_filter=UninstallHelper.Run"},
                                       .env_changes = {{"OLINK_UNINSTALL_HELPER", "1"}},
                                       .timeout = 60s});
  ASSERT_TRUE(helper);
  ASSERT_EQ(helper->exit_code, 0) << helper->output << helper->errors;
  ASSERT_TRUE(eventually([&] { return !fs::exists(at_.dir) && !fs::exists(home_.config_dir()); }));
  EXPECT_TRUE(running().empty());
  for (const fs::path& gone : {at_.autostart, at_.menu_entry, at_.icon,
                               home_.config_dir().parent_path() / "chromium/NativeMessagingHosts/com.brask.orvane.json"}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(home_.home() / ".orvane/audit.log"));
}

}  // namespace
}  // namespace olink::install
