#include "platform/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/files.h"
#include "platform/paths.h"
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

// However the folder's path is spelled, its items' paths are that path joined with
// their names, as join() writes them.
TEST(VisitFolder, ItemPathsAreTheFolderPathJoinedWithTheName) {
  olink::testing::TempDir dir;
  write_text(dir / "one", "1");
  const std::string base = dir.path().filename().string();
  const std::string s(1, kSeparator);
  for (const std::string& spelled : {dir.str(), dir.str() + s, dir.str() + s + s + "." + s, dir.str() + s + ".." + s + base,
                                     std::string(), std::string("."), "x" + s + "..", ".." + s + "x", s}) {
    auto folder = open_folder(dir.str(), kListNames);
    ASSERT_TRUE(folder);
    std::vector<std::string> seen;
    visit_folder(folder->release(), spelled, 0, [&](const FolderItem& item) {
      seen.push_back(item.path);
      return true;
    });
    EXPECT_EQ(seen, std::vector<std::string>{join(spelled, "one")}) << spelled;
  }
}

// Items are found by whole path and by name in a held folder alike.
class HeldItems : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      auto opened = open_folder(dir.str());
      ASSERT_TRUE(opened) << opened.error().text;
      held = std::move(*opened);
    }
  }
  Native at() const { return GetParam() ? held.get() : kNoFolder; }
  std::string name(const std::string& item) const { return GetParam() ? item : (dir / item).string(); }
  olink::testing::TempDir dir;
  Fd held;
};

TEST_P(HeldItems, LookAtTellsKindSizeAndTime) {
  const auto before = core::Clock::now() - std::chrono::seconds(5);
  write_text(dir / "file.txt", "hello");
  fs::create_directories(dir / "folder");
  const auto after = core::Clock::now() + std::chrono::seconds(5);
  auto file = look_at(at(), name("file.txt"));
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(file->kind, Kind::kFile);
  EXPECT_EQ(file->size, 5);
  EXPECT_TRUE(file->modified > before && file->modified < after);
  EXPECT_NE(file->permissions & 0200, 0u);
  EXPECT_FALSE(file->hidden);
  auto folder = look_at(at(), name("folder"));
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(folder->kind, Kind::kFolder);
  auto missing = look_at(at(), name("missing"), "shown");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys, ENOENT);
  EXPECT_TRUE(missing.error().text.starts_with("stat shown: ")) << missing.error().text;
}

TEST_P(HeldItems, CreatedFilesAreNewAndReadBack) {
  const std::string big(100'000, 'x');
  {
    auto made = create_file_at(at(), name("new.txt"), 0644);
    ASSERT_TRUE(made) << made.error().text;
    ASSERT_TRUE(write_all(made->get(), big + "end", "new.txt"));
  }
  EXPECT_EQ(create_file_at(at(), name("new.txt"), 0644).error().sys, EEXIST);
  auto opened = open_file_at(at(), name("new.txt"));
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(info_of(opened->get(), "new.txt").value().size, static_cast<std::int64_t>(big.size() + 3));
  std::string got;
  char buffer[4096];
  for (;;) {
    auto n = read_some(opened->get(), buffer, sizeof buffer, "new.txt");
    ASSERT_TRUE(n) << n.error().text;
    if (*n == 0) break;
    got.append(buffer, *n);
  }
  EXPECT_EQ(got, big + "end");
  // Others may still replace or remove a file open for reading.
  write_text(dir / "new.txt", "changed");
  EXPECT_EQ(read_text(dir / "new.txt"), "changed");
  EXPECT_EQ(open_file_at(at(), name("missing"), "shown").error().text.substr(0, 11), "open shown:");
}

TEST_P(HeldItems, FoldersMadeOpenedAndFilesRemoved) {
  ASSERT_TRUE(make_folder_at(at(), name("made")));
  EXPECT_TRUE(fs::is_directory(dir / "made"));
  EXPECT_EQ(make_folder_at(at(), name("made")).error().sys, EEXIST);
  write_text(dir / "file", "f");
  EXPECT_EQ(make_folder_at(at(), name("file")).error().sys, EEXIST);
  for (int access : {kNameItems, kListNames}) {
    EXPECT_TRUE(open_folder_at(at(), name("made"), access));
    EXPECT_EQ(open_folder_at(at(), name("file"), access).error().sys, ENOTDIR);
    EXPECT_EQ(open_folder_at(at(), name("missing"), access).error().sys, ENOENT);
  }
  ASSERT_TRUE(remove_at(at(), name("file")));
  EXPECT_FALSE(fs::exists(dir / "file"));
  auto again = remove_at(at(), name("file"), "shown");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().sys, ENOENT);
  EXPECT_TRUE(again.error().text.starts_with("remove shown: ")) << again.error().text;
}

// A file made read-only stays so, and one made without write permission is read-only
// from the start; both may be written through the handle that made them.
TEST_P(HeldItems, ReadOnlyFiles) {
  {
    auto made = create_file_at(at(), name("later.txt"), 0644);
    ASSERT_TRUE(made);
    ASSERT_TRUE(write_all(made->get(), "later", "later.txt"));
    ASSERT_TRUE(set_permissions(made->get(), 0444, "later.txt"));
    auto born = create_file_at(at(), name("born.txt"), 0444);
    ASSERT_TRUE(born) << born.error().text;
    ASSERT_TRUE(write_all(born->get(), "born", "born.txt"));
  }
  for (std::string item : {"later.txt", "born.txt"}) {
    auto info = look_at(at(), name(item));
    ASSERT_TRUE(info) << item;
    EXPECT_EQ(info->permissions & 0222, 0u) << item;
    EXPECT_TRUE(open_file_at(at(), name(item))) << item;
  }
  EXPECT_EQ(read_text(dir / "later.txt"), "later");
  EXPECT_EQ(read_text(dir / "born.txt"), "born");
  // Removing one needs only the right to change its folder, as on Linux.
  ASSERT_TRUE(remove_at(at(), name("later.txt")));
  EXPECT_FALSE(fs::exists(dir / "later.txt"));
  // Read-only files would keep the temporary folder on Windows.
  fs::permissions(dir / "born.txt", fs::perms::owner_write, fs::perm_options::add);
}

INSTANTIATE_TEST_SUITE_P(ByPathAndHeld, HeldItems, ::testing::Bool());

TEST(Look, TellsWhatIsThere) {
  olink::testing::TempDir dir;
  write_text(dir / "file", "abc");
  auto file = look((dir / "file").string());
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(file->kind, Kind::kFile);
  EXPECT_EQ(file->size, 3);
  EXPECT_EQ(look(dir.str()).value().kind, Kind::kFolder);
  EXPECT_EQ(look((dir / "missing").string()).error().sys, ENOENT);
}

}  // namespace
}  // namespace olink::platform
