#include "platform/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>

#include "testing/testing.h"

namespace olink::platform {
namespace {

namespace fs = std::filesystem;
using olink::testing::read_text;
using olink::testing::write_text;

// A copy larger than one buffer arrives whole; a failure names the side that failed.
TEST(CopyContents, CopiesEverythingAndNamesTheFailingSide) {
  olink::testing::TempDir dir;
  const std::string big(200'000, 'x');
  write_text(dir / "from", big + "end");
  Fd from(::open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC));
  Fd to(::open((dir / "to").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(copy_contents(from.get(), "from", to.get(), "to"));
  EXPECT_EQ(read_text(dir / "to"), big + "end");

  Fd folder(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto unreadable = copy_contents(folder.get(), "the folder", to.get(), "to");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text.starts_with("read the folder: ")) << unreadable.error().text;

  Fd again(::open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC));
  Fd read_only(::open((dir / "to").c_str(), O_RDONLY | O_CLOEXEC));
  auto unwritable = copy_contents(again.get(), "from", read_only.get(), "read-only");
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().text.starts_with("write read-only: ")) << unwritable.error().text;
}

using Rename = core::Status (*)(int, const std::string&, int, const std::string&);

class NoReplace : public ::testing::TestWithParam<Rename> {
 protected:
  core::Status rename(const std::string& from, const std::string& to) const {
    return GetParam()(AT_FDCWD, (dir / from).string(), AT_FDCWD, (dir / to).string());
  }
  olink::testing::TempDir dir;
};

TEST_P(NoReplace, MovesOnlyToAFreeName) {
  write_text(dir / "a.txt", "a");
  write_text(dir / "b.txt", "b");
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "box/inner");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (std::string taken : {"b.txt", "empty", "dangling"}) {
    for (std::string from : {"a.txt", "box"}) {
      auto renamed = rename(from, taken);
      ASSERT_FALSE(renamed) << from << " -> " << taken;
      EXPECT_EQ(renamed.error().sys, EEXIST) << from << " -> " << taken;
    }
  }
  EXPECT_EQ(read_text(dir / "b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(dir / "empty"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

  ASSERT_TRUE(rename("a.txt", "c.txt"));
  EXPECT_EQ(read_text(dir / "c.txt"), "a");
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  ASSERT_TRUE(rename("box", "crate"));
  EXPECT_TRUE(fs::is_directory(dir / "crate/inner"));
  EXPECT_FALSE(fs::exists(dir / "box"));
  EXPECT_EQ(rename("gone", "free").error().sys, ENOENT);
}

INSTANTIATE_TEST_SUITE_P(Renames, NoReplace, ::testing::Values(&rename_new, &rename_new_by_link));

TEST(OpenFolder, RefusesLinksOnTheWay) {
  olink::testing::TempDir dir;
  fs::create_directories(dir / "real/inner");
  write_text(dir / "file", "f");
  fs::create_directory_symlink(dir / "real", dir / "link");
  for (int access : {O_PATH, O_RDONLY}) {
    EXPECT_TRUE(open_folder((dir / "real/inner").string(), access));
    EXPECT_FALSE(open_folder((dir / "link").string(), access));
    EXPECT_FALSE(open_folder((dir / "link/inner").string(), access));
    EXPECT_EQ(open_folder((dir / "file").string(), access).error().sys, ENOTDIR);
  }
  EXPECT_EQ(open_folder((dir / "link/inner").string()).error().text,
            "open " + (dir / "link/inner").string() + ": too many levels of symbolic links");
}

}  // namespace
}  // namespace olink::platform
