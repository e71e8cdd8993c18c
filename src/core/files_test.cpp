#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  EXPECT_EQ(testing::read_text(file), "one");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
}

TEST(PrivateFiles, ReplacesWithoutLeavingTemporaries) {
  testing::TempDir dir;
  fs::path file = dir / "state.json";
  ASSERT_TRUE(write_private_file(file, "first, longer"));
  ASSERT_TRUE(write_private_file(file, "2nd"));
  EXPECT_EQ(testing::read_text(file), "2nd");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PrivateFiles, FailedReplaceLeavesNoTemporary) {
  testing::TempDir dir;
  fs::create_directories(dir / "taken/inside");
  EXPECT_FALSE(write_private_file(dir / "taken", "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PrivateFiles, ReadGivesTheSystemError) {
  testing::TempDir dir;
  auto read = read_file(dir / "missing");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().sys, ENOENT);
  EXPECT_EQ(read.error().text, "open " + (dir / "missing").string() + ": no such file or directory");
}

}  // namespace
}  // namespace olink::core
