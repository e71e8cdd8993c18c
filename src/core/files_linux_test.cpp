#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "testing/testing.h"

namespace olink::core {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(PrivateFiles, WritesOwnerOnlyThroughNewFolders) {
  testing::TempDir dir;
  fs::path file = dir / "a/b/state.json";
  ASSERT_TRUE(write_private_file(file, "one"));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
}

TEST(PrivateFiles, WritesThroughSymbolicLinks) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> make_link;  // makes dir/config.json a link
    const char* target;                                  // relative to dir
  } cases[] = {
      {"absolute", [](const fs::path& d) { fs::create_symlink(d / "dotfiles/config.json", d / "config.json"); },
       "dotfiles/config.json"},
      {"relative", [](const fs::path& d) { fs::create_symlink("dotfiles/config.json", d / "config.json"); },
       "dotfiles/config.json"},
      {"a chain of two",
       [](const fs::path& d) {
         fs::create_symlink("dotfiles/config.json", d / "middle.json");
         fs::create_symlink("middle.json", d / "config.json");
       },
       "dotfiles/config.json"},
      // A dangling link is made real at its target, as an editor would.
      {"dangling", [](const fs::path& d) { fs::create_symlink("dotfiles/new.json", d / "config.json"); },
       "dotfiles/new.json"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    fs::create_directories(dir / "dotfiles");
    if (std::string(c.target) == "dotfiles/config.json") testing::write_text(dir / c.target, "old");
    c.make_link(dir.path());
    ASSERT_TRUE(write_private_file(dir / "config.json", "new")) << c.name;
    EXPECT_TRUE(fs::is_symlink(dir / "config.json")) << c.name;
    EXPECT_EQ(testing::read_text(dir / c.target), "new") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dotfiles"), fs::directory_iterator()), 1) << c.name;
  }
}

TEST(PrivateFiles, LinkLoopIsAnError) {
  testing::TempDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  auto written = write_private_file(dir / "a", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().sys, ELOOP);
}

TEST(PrivateFiles, ReadErrorSaysWhatTheSystemSays) {
  testing::TempDir dir;
  EXPECT_EQ(read_file(dir / "missing").error().text, "open " + (dir / "missing").string() + ": no such file or directory");
}

}  // namespace
}  // namespace olink::core
