#include "platform/shortcut.h"

#include <windows.h>
#include <objbase.h>

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "core/files.h"
#include "testing/testing.h"

namespace olink::platform {
namespace {

namespace fs = std::filesystem;

TEST(Shortcut, MadeAndReadBack) {
  testing::TempDir dir;
  const fs::path exe = dir.path() / core::utf8_path("Orvane Link Zoë") / "Orvane Link.exe";
  fs::create_directories(exe.parent_path());
  { std::ofstream(exe) << "MZ"; }
  const fs::path link = dir.path() / core::utf8_path("Programs Zoë") / "Orvane Link.lnk";
  fs::create_directories(link.parent_path());

  Shortcut made;
  made.target = exe;
  made.arguments = "--from \"the start menu\"";
  made.working_dir = exe.parent_path();
  made.description = "Orvane Link ✓";
  made.icon = exe;
  made.icon_index = 0;
  ASSERT_TRUE(make_shortcut(link, made));
  ASSERT_TRUE(fs::exists(link));

  auto read = read_shortcut(link);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->target, made.target);
  EXPECT_EQ(read->arguments, made.arguments);
  EXPECT_EQ(read->working_dir, made.working_dir);
  EXPECT_EQ(read->description, made.description);
  EXPECT_EQ(read->icon, made.icon);
  EXPECT_EQ(read->icon_index, 0);

  // Made again over the old one.
  made.arguments.clear();
  ASSERT_TRUE(make_shortcut(link, made));
  read = read_shortcut(link);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->arguments, "");
  EXPECT_EQ(read->target, made.target);
}

TEST(Shortcut, LeavesTheCallersThreadAlone) {
  testing::TempDir dir;
  Shortcut made;
  made.target = dir.path() / "a.exe";
  ASSERT_TRUE(make_shortcut(dir.path() / "a.lnk", made));
  ASSERT_TRUE(read_shortcut(dir.path() / "a.lnk"));
  // This thread has no apartment yet: a multithreaded one can still be entered.
  const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EXPECT_EQ(entered, S_OK);
  if (SUCCEEDED(entered)) CoUninitialize();
}

TEST(Shortcut, FolderMissing) {
  testing::TempDir dir;
  Shortcut made;
  made.target = dir.path() / "a.exe";
  auto status = make_shortcut(dir.path() / "missing" / "a.lnk", made);
  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error().text.empty());
  EXPECT_FALSE(read_shortcut(dir.path() / "missing" / "a.lnk"));
}

TEST(OnOwnThread, GivesTheWorksResult) {
  EXPECT_TRUE(detail::on_own_thread([] { return core::Status(); }, std::chrono::seconds(60)));
  auto failed = detail::on_own_thread([] { return core::Status(core::fail("shell said no")); }, std::chrono::seconds(60));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "shell said no");
  auto thrown = detail::on_own_thread([]() -> core::Status { throw std::runtime_error("bad state"); },
                                      std::chrono::seconds(60));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().text, "bad state");
}

TEST(OnOwnThread, LeavesAHungShellBehind) {
  // The work waits until the caller has given up: no clock is involved.
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto status = detail::on_own_thread(
      [released, finished] {
        released.wait();
        finished->set_value();
        return core::Status();
      },
      std::chrono::milliseconds(0));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, core::ErrorCode::kDeadline);
  EXPECT_EQ(status.error().text, "Windows did not answer");
  // The late result is dropped without harm.
  release->set_value();
  finished->get_future().wait();
}

}  // namespace
}  // namespace olink::platform
