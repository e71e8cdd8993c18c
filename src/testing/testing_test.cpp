#include "testing/testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "core/files.h"
#include "platform/process.h"

namespace olink::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, FreshEmptyAndGoneAfterwards) {
  fs::path kept;
  {
    TempDir one, two;
    EXPECT_NE(one.path(), two.path());
    EXPECT_TRUE(fs::is_directory(one.path()));
    EXPECT_TRUE(fs::is_empty(one.path()));
    EXPECT_TRUE(one.path().is_absolute());
    write_text(one / "a/b/c.txt", "x");
    kept = one.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(ScopedEnv, SetsAndRestores) {
  {
    ScopedEnv set("OLINK_TEST_VALUE", "one");
    ASSERT_NE(std::getenv("OLINK_TEST_VALUE"), nullptr);
    EXPECT_STREQ(std::getenv("OLINK_TEST_VALUE"), "one");
    {
      ScopedEnv unset("OLINK_TEST_VALUE", std::nullopt);
      EXPECT_EQ(std::getenv("OLINK_TEST_VALUE"), nullptr);
    }
    EXPECT_STREQ(std::getenv("OLINK_TEST_VALUE"), "one");
  }
  EXPECT_EQ(std::getenv("OLINK_TEST_VALUE"), nullptr);
}

TEST(OpenToOthers, TellsAPlainFileFromAPrivateOne) {
  TempDir dir;
  write_text(dir / "plain.txt", "x");
  fs::permissions(dir / "plain.txt", fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  EXPECT_NE(open_to_others(dir / "plain.txt"), "");
  EXPECT_NE(open_to_others(dir / "missing"), "");
  ASSERT_TRUE(core::write_private_file(dir / "private/state.json", "x"));
  EXPECT_EQ(open_to_others(dir / "private/state.json"), "");
  EXPECT_EQ(open_to_others(dir / "private"), "");
}

TEST(ProcessEnded, OnlyOnceItEnded) {
  EXPECT_FALSE(process_ended(this_process()));
  auto self = platform::executable_path();
  ASSERT_TRUE(self) << self.error().text;
  auto child = platform::Child::start({.argv = {*self, "--gtest_filter=NoSuchTest"}});
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_EQ((*child)->wait(std::chrono::seconds(60)), 0) << (*child)->output();
  EXPECT_TRUE(process_ended((*child)->pid()));
}

TEST(ThreadCount, FollowsThreadsComingAndGoing) {
  // A runtime may start a thread of its own with the program's first (ThreadSanitizer
  // does): counted from after one came and went.
  std::thread([] {}).join();
  const std::size_t before = thread_count();
  olink::testing::Latch leave(1);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { leave.wait(); });
    EXPECT_EQ(thread_count(), before + 3);
    leave.count_down();
  }
  // A joined thread may still be leaving the system's lists for a moment.
  EXPECT_TRUE(eventually([&] { return thread_count() == before; }, std::chrono::seconds(10))) << thread_count();
}

}  // namespace
}  // namespace olink::testing
