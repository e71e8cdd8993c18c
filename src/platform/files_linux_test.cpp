#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "testing/testing.h"

namespace olink::platform {

bool held_folders_follow_moves() { return true; }

namespace {

namespace fs = std::filesystem;
using olink::testing::read_text;
using olink::testing::write_text;

// Whatever way a path is written and whatever links it runs through, it resolves as
// the system's realpath does.
TEST(Resolve, AgreesWithTheSystemForLinksAndUncleanPaths) {
  olink::testing::TempDir dir;
  fs::create_directories(dir / "a/b");
  write_text(dir / "a/b/file", "f");
  fs::create_directory_symlink(dir / "a", dir / "to_a");
  fs::create_symlink(dir / "a/b/file", dir / "a/file_link");
  fs::create_symlink("b/file", dir / "a/relative_link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  const std::string base = dir.str();
  for (const std::string& path :
       {base + "/a/b/file", base + "/to_a/b/file", base + "/a/file_link", base + "/a/relative_link",
        base + "/a/b/../b/file", base + "/a//b/./file", base + "/a/b/", base + "/to_a", base + "/dangling",
        base + "/missing/file", base + "/a/b/file/more", std::string("/"), std::string("/proc/self/cwd")}) {
    SCOPED_TRACE(path);
    std::unique_ptr<char, decltype(&std::free)> expected(::realpath(path.c_str(), nullptr), &std::free);
    const int expected_error = errno;
    auto real = resolve(path);
    if (expected) {
      ASSERT_TRUE(real) << real.error().text;
      EXPECT_EQ(*real, expected.get());
    } else {
      ASSERT_FALSE(real);
      EXPECT_EQ(real.error().sys, expected_error);
    }
  }
}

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

// A dangling link takes its name as much as a file does.
TEST(NoReplaceLinux, ADanglingLinkTakesItsName) {
  olink::testing::TempDir dir;
  write_text(dir / "a.txt", "a");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (auto rename : {&rename_new, &rename_new_by_link}) {
    auto renamed = rename(kNoFolder, (dir / "a.txt").string(), kNoFolder, (dir / "dangling").string());
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().sys, EEXIST);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  }
}

TEST(OpenFolder, RefusesLinksOnTheWay) {
  olink::testing::TempDir dir;
  fs::create_directories(dir / "real/inner");
  fs::create_directory_symlink(dir / "real", dir / "link");
  for (int access : {kNameItems, kListNames}) {
    EXPECT_TRUE(open_folder((dir / "real/inner").string(), access));
    EXPECT_FALSE(open_folder((dir / "link").string(), access));
    EXPECT_FALSE(open_folder((dir / "link/inner").string(), access));
  }
  EXPECT_EQ(open_folder((dir / "link/inner").string()).error().text,
            "open " + (dir / "link/inner").string() + ": too many levels of symbolic links");
}

// Links as the last name are looked at as themselves and never opened through; only
// look() follows them. Removing one removes the link.
TEST(ItemsAt, LinksAreNotFollowed) {
  olink::testing::TempDir dir;
  fs::create_directories(dir / "real");
  write_text(dir / "file", "abc");
  fs::create_directory_symlink(dir / "real", dir / "folder-link");
  fs::create_symlink(dir / "file", dir / "file-link");
  auto held = open_folder(dir.str());
  ASSERT_TRUE(held);
  for (std::string link : {"folder-link", "file-link"}) {
    EXPECT_EQ(look_at(held->get(), link).value().kind, Kind::kLink) << link;
    EXPECT_EQ(open_file_at(held->get(), link).error().sys, ELOOP) << link;
    EXPECT_FALSE(open_folder_at(held->get(), link)) << link;
  }
  EXPECT_EQ(look((dir / "folder-link").string()).value().kind, Kind::kFolder);
  EXPECT_EQ(look((dir / "file-link").string()).value().size, 3);
  ASSERT_TRUE(remove_at(held->get(), "file-link"));
  EXPECT_FALSE(fs::is_symlink(dir / "file-link"));
  EXPECT_TRUE(fs::exists(dir / "file"));
}

TEST(ItemsAt, PipesAreOtherAndNeverHoldAnOpen) {
  olink::testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(look_at(kNoFolder, (dir / "pipe").string()).value().kind, Kind::kOther);
  auto opened = open_file_at(kNoFolder, (dir / "pipe").string());
  ASSERT_TRUE(opened) << opened.error().text;
  char byte;
  EXPECT_EQ(read_some(opened->get(), &byte, 1, "pipe").value_or(1), 0u);
}

}  // namespace
}  // namespace olink::platform
