#include "core/files.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/testing.h"

namespace olink::core {
namespace {

namespace fs = std::filesystem;

std::ptrdiff_t count_in(const fs::path& dir) {
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

TEST(PrivateFiles, WritesThroughNewFolders) {
  testing::TempDir dir;
  fs::path file = dir / "a/b/state.json";
  ASSERT_TRUE(write_private_file(file, "one"));
  EXPECT_EQ(testing::read_text(file), "one");
  EXPECT_EQ(*read_file(file), "one");
}

TEST(PrivateFiles, ReplacesWithoutLeavingTemporaries) {
  testing::TempDir dir;
  fs::path file = dir / "state.json";
  ASSERT_TRUE(write_private_file(file, "first, longer"));
  ASSERT_TRUE(write_private_file(file, "2nd"));
  EXPECT_EQ(testing::read_text(file), "2nd");
  EXPECT_EQ(count_in(dir.path()), 1);
}

TEST(PrivateFiles, MadeEmptyAndOwnerOnlyOrLeftAsTheyAre) {
  testing::TempDir dir;
  const fs::path made = dir / "index.db";
  ASSERT_TRUE(make_private_file(made));
  EXPECT_EQ(testing::read_text(made), "");
  EXPECT_EQ(testing::open_to_others(made), "");

  const fs::path kept = dir / "kept.db";
  testing::write_text(kept, "pages");
  ASSERT_TRUE(make_private_file(kept));
  EXPECT_EQ(testing::read_text(kept), "pages");

  auto missing_folder = make_private_file(dir / "none" / "index.db");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().sys, ENOENT);
}

TEST(PrivateFiles, BigContentsArriveWhole) {
  testing::TempDir dir;
  std::string big(300'000, 'x');
  big += "end";
  ASSERT_TRUE(write_private_file(dir / "big", big));
  EXPECT_EQ(*read_file(dir / "big"), big);
}

TEST(PrivateFiles, FailedReplaceLeavesNoTemporary) {
  testing::TempDir dir;
  fs::create_directories(dir / "taken/inside");
  EXPECT_FALSE(write_private_file(dir / "taken", "x"));
  EXPECT_EQ(count_in(dir.path()), 1);
}

TEST(PrivateFiles, AFileOnTheWayIsNoFolder) {
  testing::TempDir dir;
  testing::write_text(dir / "plain", "p");
  auto made = make_private_dir(dir / "plain/below");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().sys, ENOTDIR);
}

TEST(PrivateFiles, ReadGivesTheSystemError) {
  testing::TempDir dir;
  auto read = read_file(dir / "missing");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::kSystem);
  EXPECT_EQ(read.error().sys, ENOENT);
  EXPECT_TRUE(read.error().text.starts_with("open " + (dir / "missing").string() + ": ")) << read.error().text;
}

// Names that are not ASCII survive the way from UTF-8 texts to the system and back.
TEST(Utf8Path, NamesOutsideAsciiGoThroughWhole) {
  testing::TempDir dir;
  const std::string name = "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x81.txt";  // été 日本 📁
  const fs::path file = dir.path() / utf8_path(name);
  EXPECT_EQ(utf8_path(name).string(), name);
  ASSERT_TRUE(write_private_file(file, "x"));
  EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename().string(), name);
  EXPECT_EQ(*read_file(utf8_path(dir.str() + "/" + name)), "x");
}

}  // namespace
}  // namespace olink::core
