#include "platform/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "core/files.h"
#include "testing/testing.h"

namespace olink::platform {

// Whether names are looked up in a held folder after it moved (one per system: Wine
// looks them up by the folder's old path).
bool held_folders_follow_moves();

namespace {

namespace fs = std::filesystem;
using olink::testing::read_text;
using olink::testing::write_text;

using Rename = core::Status (*)(Native, const std::string&, Native, const std::string&);

class NoReplace : public ::testing::TestWithParam<Rename> {
 protected:
  core::Status rename(const std::string& from, const std::string& to) const {
    return GetParam()(kNoFolder, (dir / from).string(), kNoFolder, (dir / to).string());
  }
  olink::testing::TempDir dir;
};

TEST_P(NoReplace, MovesOnlyToAFreeName) {
  write_text(dir / "a.txt", "a");
  write_text(dir / "b.txt", "b");
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "box/inner");
  for (std::string taken : {"b.txt", "empty"}) {
    for (std::string from : {"a.txt", "box"}) {
      auto renamed = rename(from, taken);
      ASSERT_FALSE(renamed) << from << " -> " << taken;
      EXPECT_EQ(renamed.error().sys, EEXIST) << from << " -> " << taken;
    }
  }
  EXPECT_EQ(read_text(dir / "b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(dir / "empty"));

  ASSERT_TRUE(rename("a.txt", "c.txt"));
  EXPECT_EQ(read_text(dir / "c.txt"), "a");
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  ASSERT_TRUE(rename("box", "crate"));
  EXPECT_TRUE(fs::is_directory(dir / "crate/inner"));
  EXPECT_FALSE(fs::exists(dir / "box"));
  EXPECT_EQ(rename("gone", "free").error().sys, ENOENT);
}

// Two writers racing for one name: one gets it, the other is told it is taken, and the
// name holds the winner's file whole.
TEST_P(NoReplace, OfTwoRacingForANameExactlyOneWins) {
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    const std::string target = "target" + std::to_string(round);
    write_text(dir / (target + ".one"), "one");
    write_text(dir / (target + ".two"), "two");
    std::atomic<bool> go{false};
    core::Status results[2];
    {
      std::jthread first([&] {
        while (!go) std::this_thread::yield();
        results[0] = rename(target + ".one", target);
      });
      std::jthread second([&] {
        while (!go) std::this_thread::yield();
        results[1] = rename(target + ".two", target);
      });
      go = true;
    }
    ASSERT_NE(results[0].has_value(), results[1].has_value()) << "round " << round;
    const int loser = results[0] ? 1 : 0;
    EXPECT_EQ(results[loser].error().sys, EEXIST) << "round " << round;
    EXPECT_EQ(read_text(dir / target), loser == 1 ? "one" : "two") << "round " << round;
    EXPECT_TRUE(fs::exists(dir / (target + (loser == 1 ? ".two" : ".one")))) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Renames, NoReplace, ::testing::Values(&rename_new, &rename_new_by_link));

// Names in held folders are found in those folders, wherever their paths went since.
TEST(RenameNew, NamesInHeldFoldersFollowTheFolders) {
  olink::testing::TempDir dir;
  fs::create_directories(dir / "from");
  fs::create_directories(dir / "to");
  write_text(dir / "from/a.txt", "a");
  write_text(dir / "to/taken.txt", "t");
  auto from = open_folder((dir / "from").string());
  auto to = open_folder((dir / "to").string());
  ASSERT_TRUE(from && to);
  EXPECT_EQ(rename_new(from->get(), "a.txt", to->get(), "taken.txt").error().sys, EEXIST);
  write_text(dir / "from/c.txt", "c");
  ASSERT_TRUE(rename_new(from->get(), "c.txt", to->get(), "d.txt"));
  EXPECT_EQ(read_text(dir / "to/d.txt"), "c");
  if (!held_folders_follow_moves()) GTEST_SKIP() << "Wine looks names up by a held folder's old path once it moved";
  fs::rename(dir / "from", dir / "moved");
  ASSERT_TRUE(rename_new(from->get(), "a.txt", to->get(), "b.txt"));
  EXPECT_EQ(read_text(dir / "to/b.txt"), "a");
  EXPECT_FALSE(fs::exists(dir / "moved/a.txt"));
}

TEST(OpenFolder, OnlyFolders) {
  olink::testing::TempDir dir;
  write_text(dir / "file", "f");
  for (int access : {kNameItems, kListNames}) {
    EXPECT_TRUE(open_folder(dir.str(), access));
    EXPECT_EQ(open_folder((dir / "file").string(), access).error().sys, ENOTDIR);
    EXPECT_EQ(open_folder((dir / "missing").string(), access).error().sys, ENOENT);
  }
}

TEST(Resolve, GivesTheRealPathOrTheSystemsError) {
  olink::testing::TempDir dir;
  fs::create_directories(dir / "a");
  write_text(dir / "a/file", "f");
  auto real = resolve((dir / "a/file").string());
  ASSERT_TRUE(real) << real.error().text;
  EXPECT_EQ(resolve((dir / "a/../a/./file").string()).value_or(""), *real);
  EXPECT_EQ(read_text(core::utf8_path(*real)), "f");
  auto missing = resolve((dir / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys, ENOENT);
  EXPECT_TRUE(missing.error().text.starts_with("lstat " + (dir / "missing").string() + ": ")) << missing.error().text;
  EXPECT_EQ(resolve(dir.str() + std::string("\0x", 2)).error().sys, EINVAL);
}

// Walks see names in byte order of their UTF-8 texts, and from depth 32 on no folder
// is held.
TEST(VisitFolder, ByteOrderAndNoHeldFolderDeepDown) {
  olink::testing::TempDir dir;
  const std::vector<std::string> names = {"10", "9", "A.txt", "_x", "b.txt", "\xc3\xa9t\xc3\xa9"};  // été last
  for (auto it = names.rbegin(); it != names.rend(); ++it) write_text(dir.path() / core::utf8_path(*it), *it);
  EXPECT_EQ(names_in(dir.str()), names);
  EXPECT_TRUE(names_in((dir / "missing").string()).empty());
  for (int depth : {0, 31, 32}) {
    auto folder = open_folder(dir.str(), kListNames);
    ASSERT_TRUE(folder);
    std::vector<std::string> seen;
    visit_folder(folder->release(), dir.str(), depth, [&](const FolderItem& item) {
      EXPECT_EQ(item.at == kNoFolder, depth >= 32) << depth;
      EXPECT_EQ(core::utf8_path(item.path), dir.path() / core::utf8_path(item.name));
      seen.push_back(item.name);
      return seen.size() < 3;
    });
    EXPECT_EQ(seen, std::vector<std::string>(names.begin(), names.begin() + 3)) << depth;
  }
}

}  // namespace
}  // namespace olink::platform
