// Updating a real installed orvane-link from the dev service: a build of another
// version is published, found, downloaded, verified and swapped in, and the restart
// runs the new executable from the installed place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base64.h"
#include "platform/processes.h"
#include "tests/support/harness.h"
#include "update/update.h"

namespace olink::e2e {
namespace {

namespace fs = std::filesystem;
using olink::testing::read_text;

// The version orvane-link-next is built with.
constexpr char kNextVersion[] = "99.0.0";

// Run in a process of its own by the test below, as the program that updates itself:
// the restart starts the new executable once this process has ended. The desktop's
// restart starts it without arguments, whose first step is the installed copy's
// refresh; "install" is that refresh alone, so the new copy shows itself by writing
// its version into install.json.
TEST(UpdateHelper, Update) {
  const char* url = std::getenv("OLINK_UPDATE_URL");
  if (!url) GTEST_SKIP() << "run by Update.InstalledCopyUpdatesFromTheDevService";
  update::Updater updater(
      {.url = url,
       .key = core::base64_decode(std::getenv("OLINK_UPDATE_KEY")).value_or(""),
       .version = std::getenv("OLINK_UPDATE_VERSION"),
       .exe = std::getenv("OLINK_UPDATE_EXE"),
       .restart = [](const std::string& exe) { return platform::start_after_exit({exe, "install"}); }});
  auto outcome = updater.now(core::Context::background(), nullptr, nullptr);
  ASSERT_TRUE(outcome.status) << outcome.status.error().text;
  EXPECT_EQ(outcome.version, kNextVersion);
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The version line of an executable.
std::string version_of(const fs::path& exe) {
  auto ran = platform::run_process({.argv = {exe.string(), "version"}, .timeout = 30s});
  return ran ? ran->output : "";
}

// The next build stripped, as a release is shipped: a build with its symbols and
// debugging sections can be larger than the largest download an update may have.
fs::path shipped_copy(const fs::path& build, const fs::path& folder) {
  auto copy = folder / "orvane-link-next";
  auto stripped = platform::run_process({.argv = {"strip", "-o", copy.string(), build.string()},
                                         .timeout = 120s});
  return stripped && stripped->exited && stripped->exit_code == 0 ? copy : build;
}

std::string installed_version(const fs::path& record) {
  auto parsed = nlohmann::json::parse(read_text(record), nullptr, false);
  return parsed.is_object() ? parsed.value("version", "") : "";
}

TEST(Update, InstalledCopyUpdatesFromTheDevService) {
  DevService service;
  Computer computer;
  auto [installed_status, installed_output] = computer.command({"install"});
  ASSERT_EQ(installed_status, 0) << installed_output;
  const fs::path dir = computer.data_home() / "orvane-link";
  const fs::path installed = dir / "orvane-link";
  const std::string before = version_of(installed);
  ASSERT_TRUE(before.starts_with("orvane-link ")) << before;
  std::string version = before.substr(std::string_view("orvane-link ").size());
  if (version.ends_with('\n')) version.pop_back();
  ASSERT_NE(version, kNextVersion);

  testing::TempDir release;
  const fs::path next = shipped_copy(OLINK_NEXT_EXECUTABLE, release.path());
  if (std::int64_t(fs::file_size(next)) > update::kMaxDownload) {
    GTEST_SKIP() << "this build of the program is larger than an update may be, even stripped (a sanitizer build)";
  }
  auto published = service.control("publish", {{"version", kNextVersion}, {"path", next.string()}});
  ASSERT_EQ(published["version"], kNextVersion) << published.dump();
  auto helper = platform::run_process(
      {.argv = {"/proc/self/exe", "--gtest_filter=UpdateHelper.Update"},
       .env_changes = {{"OLINK_UPDATE_URL", published["manifest"].get<std::string>()},
                       {"OLINK_UPDATE_KEY", service.control("release")["key"].get<std::string>()},
                       {"OLINK_UPDATE_VERSION", version},
                       {"OLINK_UPDATE_EXE", installed.string()},
                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}},
       .timeout = 120s});
  ASSERT_TRUE(helper);
  ASSERT_EQ(helper->exit_code, 0) << helper->output;

  // The new executable in the installed place, the old one beside it until the next start.
  EXPECT_EQ(file_bytes(installed), file_bytes(next));
  EXPECT_EQ(fs::file_size(dir / "orvane-link.old"), fs::file_size(OLINK_EXECUTABLE));
  EXPECT_FALSE(fs::exists(dir / "update.download"));
  // Started by the restart after the helper ended, it refreshes the record.
  EXPECT_TRUE(eventually([&] { return installed_version(dir / "install.json") == kNextVersion; }, 60s))
      << read_text(dir / "install.json");
  EXPECT_EQ(version_of(installed), std::string("orvane-link ") + kNextVersion + "\n");
  // Whatever the installation and the restart left running goes with the test.
  platform::end_processes_running(installed.string(), 3s);
}

}  // namespace
}  // namespace olink::e2e
