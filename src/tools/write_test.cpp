#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/base64.h"
#include "platform/paths.h"
#include "testing/testing.h"
#include "tools/detail.h"
#include "tools/test_support.h"
#include "tools/tools.h"

namespace olink::tools {

// The permissions the system keeps of `wanted` for a file or folder (one per system).
std::filesystem::perms as_stored(std::filesystem::perms wanted, bool folder);
// A folder on another file system than `here`, when the system has one (one per system).
std::optional<olink::testing::TempDir> other_drive(const std::filesystem::path& here);

namespace {

namespace fs = std::filesystem;
using test::json_text;
using olink::testing::read_text;
using olink::testing::write_text;

constexpr std::size_t kMiB = 1024 * 1024;

template <class T>
std::string failure(const core::Result<T>& result) {
  return result ? "(no error)" : result.error().text;
}

fs::perms permissions(const fs::path& path) { return fs::symlink_status(path).permissions(); }
fs::perms file_perms(unsigned wanted) { return as_stored(fs::perms(wanted), false); }

class Writing : public ::testing::Test {
 protected:
  Writing() { fs::create_directories(root); }
  std::string at(const std::string& name) const { return platform::join(root.string(), name); }
  detail::At by_path(const std::string& name) const { return {platform::kNoFolder, at(name), at(name)}; }
  fs::path today() const { return home.home() / ".orvane" / "trash" / core::local_date(core::Clock::now()); }
  core::Result<Written> create(const std::string& path, const std::string& content) const {
    return write(folders, {.action = "create", .path = path, .content = content});
  }
  core::Result<Written> remove(const std::string& path) const {
    return write(folders, {.action = "delete", .path = path});
  }
  // The temporary files left anywhere in the allowed folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      std::string name = item.path().filename().string();
      if (name.starts_with(".orvane-") && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
  }

  olink::testing::FakeHome home;
  fs::path root = home.home() / "Allowed";
  Folders folders = {root.string()};
};

TEST_F(Writing, ContentUpToOneMiB) {
  const std::string content(kMiB, 'x');
  auto written = create("exact.txt", content);
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(to_json(*written).dump(), R"({"action":"create","path":)" + json_text(at("exact.txt")) + R"(})");
  EXPECT_EQ(read_text(root / "exact.txt"), content);
  EXPECT_EQ(permissions(root / "exact.txt"), file_perms(0644));

  EXPECT_EQ(failure(create("over.txt", content + "y")), "content is larger than 1 MB");
  EXPECT_FALSE(fs::exists(root / "over.txt"));
}

TEST_F(Writing, DataUpToTenMiBDecoded) {
  const std::string bytes(10 * kMiB, '\xA5');
  auto written = write(folders, {.action = "create", .path = "exact.bin", .data = core::base64_encode(bytes)});
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(read_text(root / "exact.bin"), bytes);

  // One byte more still passes the length check before decoding, and is refused after.
  written = write(folders, {.action = "create", .path = "over.bin", .data = core::base64_encode(bytes + "\x01")});
  EXPECT_EQ(failure(written), "the file is larger than 10 MB");
  EXPECT_FALSE(fs::exists(root / "over.bin"));
}

TEST_F(Writing, DataLengthIsCheckedBeforeDecoding) {
  // Text that is no base64 at all tells which check answered.
  struct Case {
    std::size_t length;
    std::string error;
  } cases[] = {
      {13'981'019, "data is not valid base64"},
      {13'981'020, "the file is larger than 10 MB"},
  };
  for (const auto& c : cases) {
    auto written = write(folders, {.action = "create", .path = "x.bin", .data = std::string(c.length, '!')});
    EXPECT_EQ(failure(written), c.error) << c.length;
  }
}

TEST_F(Writing, DataMustBePaddedStandardBase64) {
  struct Case {
    std::string data;
    std::string written;  // empty: refused
  } cases[] = {
      {"aGVs\r\nbG8=\n", "hello"},
      {"aGVsbG8", ""},
      {"aGVs bG8=", ""},
      {"aGVs-bG8=", ""},
      {"aGV$bG8=", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "f" + std::to_string(++n);
    auto written = write(folders, {.action = "create", .path = name, .data = c.data});
    if (c.written.empty()) {
      EXPECT_EQ(failure(written), "data is not valid base64") << c.data;
    } else {
      ASSERT_TRUE(written) << written.error().text;
      EXPECT_EQ(read_text(root / name), c.written);
    }
  }
  auto both = write(folders, {.action = "create", .path = "both", .content = "a", .data = "YQ=="});
  EXPECT_EQ(failure(both), "give either content or data, not both");
}

TEST_F(Writing, EmptyContentMakesAnEmptyFile) {
  ASSERT_TRUE(create("empty.txt", ""));
  EXPECT_EQ(fs::file_size(root / "empty.txt"), 0u);
}

TEST_F(Writing, CreateNeverReplaces) {
  write_text(root / "file.txt", "old");
  fs::create_directories(root / "folder");
  if (!test::make_link(root / "file.txt", root / "link.txt")) GTEST_SKIP() << test::kNoLinks;
  for (const char* name : {"file.txt", "folder", "link.txt"}) {
    EXPECT_EQ(failure(create(name, "new")), "a file with that name already exists") << name;
  }
  EXPECT_EQ(read_text(root / "file.txt"), "old");
  EXPECT_TRUE(fs::is_directory(root / "folder"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Writing, AFileThatAppearedIsNotReplaced) {
  write_text(root / ".orvane-1.tmp", "new");
  write_text(root / "target.txt", "appeared meanwhile");
  EXPECT_EQ(failure(detail::place_new(by_path(".orvane-1.tmp"), by_path("target.txt"))),
            "a file with that name already exists");
  EXPECT_EQ(read_text(root / "target.txt"), "appeared meanwhile");

  ASSERT_TRUE(detail::place_new(by_path(".orvane-1.tmp"), by_path("free.txt")));
  EXPECT_EQ(read_text(root / "free.txt"), "new");
}

TEST_F(Writing, RacingCreatesLeaveTheWinnersContent) {
  constexpr int kWriters = 8;
  std::vector<core::Result<Written>> results(kWriters, core::fail("not run"));
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] { results[i] = create("race.txt", "writer " + std::to_string(i)); });
    }
  }
  std::vector<int> winners;
  for (int i = 0; i < kWriters; ++i) {
    if (results[i]) {
      winners.push_back(i);
    } else {
      EXPECT_EQ(results[i].error().text, "a file with that name already exists");
    }
  }
  ASSERT_EQ(winners.size(), 1u);
  EXPECT_EQ(read_text(root / "race.txt"), "writer " + std::to_string(winners[0]));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Writing, CreateMakesMissingFolders) {
  auto written = create("new/deeper/notes.txt", "hi");
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(written->path, at("new/deeper/notes.txt"));
  EXPECT_EQ(read_text(root / "new/deeper/notes.txt"), "hi");
  EXPECT_TRUE(fs::is_directory(root / "new"));
}

TEST_F(Writing, OverwriteOnlyReplacesAFile) {
  fs::create_directories(root / "folder");
  auto folder = write(folders, {.action = "overwrite", .path = "folder", .content = "x"});
  EXPECT_EQ(failure(folder), "only files can be replaced");
  auto missing = write(folders, {.action = "overwrite", .path = "missing.txt", .content = "x"});
  EXPECT_EQ(failure(missing), "there is no file to replace");
  EXPECT_FALSE(fs::exists(root / "missing.txt"));
}

TEST_F(Writing, OverwriteKeepsReadOnlyAndTrashesTheOldFile) {
  write_text(root / "a.txt", "old");
  fs::permissions(root / "a.txt", fs::perms(0444));
  auto written = write(folders, {.action = "overwrite", .path = "a.txt", .content = "new"});
  ASSERT_TRUE(written) << written.error().text;
  const fs::path trashed = today() / "a.txt";
  EXPECT_EQ(to_json(*written).dump(), R"({"action":"overwrite","path":)" + json_text(at("a.txt")) + R"(,"trash":)" +
                                          json_text(trashed.string()) + R"(})");
  EXPECT_EQ(read_text(root / "a.txt"), "new");
  EXPECT_EQ(permissions(root / "a.txt"), file_perms(0444));
  EXPECT_EQ(read_text(trashed), "old");
  EXPECT_EQ(permissions(today()), as_stored(fs::perms(0700), true));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Writing, AFailedWriteLeavesNoTemporaryFile) {
  write_text(root / "a.txt", "old");
  // With a file where the program's data folder belongs, nothing can go to the trash.
  write_text(home.home() / ".orvane", "in the way");
  auto written = write(folders, {.action = "overwrite", .path = "a.txt", .content = "new"});
  ASSERT_FALSE(written);
  EXPECT_EQ(read_text(root / "a.txt"), "old");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Writing, TrashNumbersTakenNames) {
  for (const char* content : {"first", "second", "third"}) {
    write_text(root / "a.txt", content);
    ASSERT_TRUE(remove("a.txt"));
  }
  for (const char* content : {"one", "two"}) {
    write_text(root / "notes", content);
    ASSERT_TRUE(remove("notes"));
  }
  EXPECT_EQ(read_text(today() / "a.txt"), "first");
  EXPECT_EQ(read_text(today() / "a (2).txt"), "second");
  EXPECT_EQ(read_text(today() / "a (3).txt"), "third");
  EXPECT_EQ(read_text(today() / "notes"), "one");
  EXPECT_EQ(read_text(today() / "notes (2)"), "two");
}

// Runs `act(i)` for i in [0, count) on threads of their own, all let go at once.
template <class Act>
std::vector<core::Result<Written>> at_once(int count, Act act) {
  std::vector<core::Result<Written>> results(count, core::fail("not run"));
  olink::testing::Latch start(count);
  std::vector<std::jthread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = act(i);
    });
  }
  threads.clear();
  return results;
}

TEST_F(Writing, ParallelDeletesOfOneNameKeepEveryFile) {
  constexpr int kRounds = 10;
  constexpr int kFiles = 48;
  std::set<std::string> trashed;
  for (int round = 0; round < kRounds; ++round) {
    const auto name = [&](int i) { return fmt::format("r{0}/f{1}/same{0}.txt", round, i); };
    const auto content = [&](int i) { return fmt::format("round {} file {}", round, i); };
    for (int i = 0; i < kFiles; ++i) write_text(root / name(i), content(i));
    auto results = at_once(kFiles, [&](int i) { return remove(name(i)); });
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(results[i]) << results[i].error().text;
      EXPECT_TRUE(trashed.insert(results[i]->trash).second) << "reported twice: " << results[i]->trash;
      EXPECT_EQ(read_text(results[i]->trash), content(i));
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(today()), fs::directory_iterator()), kRounds * kFiles);
}

TEST_F(Writing, RacingMovesAndCopiesToOneNameLeaveOneWinner) {
  constexpr int kRounds = 20;
  constexpr int kRacers = 24;
  for (std::string action : {"move", "copy"}) {
    for (int round = 0; round < kRounds; ++round) {
      const auto source = [&](int i) { return fmt::format("{}/{}/{}.txt", action, round, i); };
      const auto content = [&](int i) { return fmt::format("round {} racer {}", round, i); };
      for (int i = 0; i < kRacers; ++i) write_text(root / source(i), content(i));
      const std::string to = fmt::format("{}-{}.txt", action, round);
      auto results =
          at_once(kRacers, [&](int i) { return write(folders, {.action = action, .path = source(i), .to = to}); });
      std::vector<int> winners;
      for (int i = 0; i < kRacers; ++i) {
        if (results[i]) {
          winners.push_back(i);
          continue;
        }
        EXPECT_EQ(results[i].error().text, "something with that name is already there") << action;
        EXPECT_EQ(read_text(root / source(i)), content(i)) << action;
      }
      ASSERT_EQ(winners.size(), 1u) << action << " round " << round;
      EXPECT_EQ(read_text(root / to), content(winners[0])) << action;
      EXPECT_EQ(fs::exists(root / source(winners[0])), action == "copy");
    }
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Writing, DeleteMovesAFileToTheTrash) {
  write_text(root / "sub/b.md", "gone");
  auto deleted = remove("sub/b.md");
  ASSERT_TRUE(deleted) << deleted.error().text;
  EXPECT_EQ(to_json(*deleted).dump(), R"({"action":"delete","path":)" + json_text(at("sub/b.md")) + R"(,"trash":)" +
                                          json_text((today() / "b.md").string()) + "}");
  EXPECT_FALSE(fs::exists(root / "sub/b.md"));
}

TEST_F(Writing, DeleteRefusesFoldersAndLinks) {
  fs::create_directories(root / "folder");
  write_text(root / "file.txt", "kept");
  if (!test::make_link(root / "file.txt", root / "link.txt")) GTEST_SKIP() << test::kNoLinks;
  EXPECT_EQ(failure(remove("folder")), "only files can be deleted");
  EXPECT_EQ(failure(remove("link.txt")), "links are not deleted");
  EXPECT_TRUE(fs::is_directory(root / "folder"));
  EXPECT_TRUE(fs::is_symlink(root / "link.txt"));
  EXPECT_EQ(read_text(root / "file.txt"), "kept");
}

TEST_F(Writing, MoveRefusals) {
  fs::create_directories(root / "box/inner");
  write_text(root / "x.txt", "x");
  struct Case {
    std::string path, to, error;
  } cases[] = {
      {root.string(), "elsewhere", "an allowed folder itself cannot be moved"},
      {"box", "box/inner/box", "a folder cannot move into itself"},
      {"box", " \t", "no destination"},
      {"x.txt", "box/inner", "something with that name is already there"},
      {"x.txt", (home.home() / "x.txt").string(), "outside the allowed folders"},
  };
  for (const auto& c : cases) {
    auto moved = write(folders, {.action = "move", .path = c.path, .to = c.to});
    EXPECT_EQ(failure(moved), c.error) << c.path << " -> " << c.to;
  }
  EXPECT_TRUE(fs::is_directory(root / "box/inner"));
  EXPECT_EQ(read_text(root / "x.txt"), "x");
}

TEST_F(Writing, MoveRenamesIntoNewFolders) {
  fs::create_directories(root / "box");
  write_text(root / "box/x.txt", "x");
  auto moved = write(folders, {.action = "move", .path = "box", .to = "new/crate"});
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(to_json(*moved).dump(),
            R"({"action":"move","path":)" + json_text(at("box")) + R"(,"to":)" + json_text(at("new/crate")) + R"(})");
  EXPECT_EQ(read_text(root / "new/crate/x.txt"), "x");
  EXPECT_FALSE(fs::exists(root / "box"));
}

TEST_F(Writing, CopyAndMoveOfALinkActOnItsTarget) {
  write_text(root / "real.txt", "content");
  fs::permissions(root / "real.txt", fs::perms(0640));
  if (!test::make_link(root / "real.txt", root / "link.txt")) GTEST_SKIP() << test::kNoLinks;

  auto copied = write(folders, {.action = "copy", .path = "link.txt", .to = "copy.txt"});
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_EQ(copied->path, at("real.txt"));
  EXPECT_EQ(copied->to, at("copy.txt"));
  EXPECT_FALSE(fs::is_symlink(root / "copy.txt"));
  EXPECT_EQ(read_text(root / "copy.txt"), "content");
  EXPECT_EQ(permissions(root / "copy.txt"), file_perms(0640));

  auto moved = write(folders, {.action = "move", .path = "link.txt", .to = "moved.txt"});
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(moved->path, at("real.txt"));
  EXPECT_FALSE(fs::is_symlink(root / "moved.txt"));
  EXPECT_EQ(read_text(root / "moved.txt"), "content");
  EXPECT_FALSE(fs::exists(root / "real.txt"));
  EXPECT_TRUE(fs::is_symlink(root / "link.txt"));
}

TEST_F(Writing, CopyRefusals) {
  fs::create_directories(root / "folder");
  write_text(root / "a.txt", "a");
  write_text(root / "b.txt", "b");
  struct Case {
    std::string path, to, error;
  } cases[] = {
      {"folder", "folder2", "only files can be copied"},
      {"a.txt", "", "no destination"},
      {"a.txt", "b.txt", "something with that name is already there"},
  };
  for (const auto& c : cases) {
    auto copied = write(folders, {.action = "copy", .path = c.path, .to = c.to});
    EXPECT_EQ(failure(copied), c.error) << c.path << " -> " << c.to;
  }
  EXPECT_EQ(read_text(root / "b.txt"), "b");
}

TEST_F(Writing, CopyFileNeverReplaces) {
  write_text(root / "a.txt", "a");
  write_text(root / "b.txt", "b");
  auto source = platform::open_file_at(platform::kNoFolder, at("a.txt"));
  ASSERT_TRUE(source);
  auto copied = detail::copy_into(source->get(), at("a.txt"), by_path("b.txt"), 0644);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().sys, EEXIST);
  EXPECT_EQ(read_text(root / "b.txt"), "b");
}

TEST_F(Writing, FolderMakesMissingParentsOnce) {
  auto made = write(folders, {.action = "folder", .path = "one/two/three"});
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(to_json(*made).dump(), R"({"action":"folder","path":)" + json_text(at("one/two/three")) + R"(})");
  EXPECT_TRUE(fs::is_directory(root / "one/two/three"));
  EXPECT_EQ(failure(write(folders, {.action = "folder", .path = "one/two"})),
            "something with that name is already there");
}

TEST_F(Writing, ActionsAreExact) {
  struct Case {
    std::string action, error;
  } cases[] = {
      {"Create", R"(unknown action "Create")"},
      {"DELETE", R"(unknown action "DELETE")"},
      {"", R"(unknown action "")"},
      {"move\n", R"(unknown action "move\n")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(write(folders, {.action = c.action, .path = "a.txt", .content = "a"})), c.error);
  }
  EXPECT_FALSE(fs::exists(root / "a.txt"));
}

TEST_F(Writing, PathsStayInTheAllowedFolders) {
  EXPECT_EQ(failure(create("../escape.txt", "x")), "outside the allowed folders");
  EXPECT_EQ(failure(create("  ", "x")), "empty path");
  EXPECT_FALSE(fs::exists(home.home() / "escape.txt"));
}

TEST_F(Writing, TrashIsInTheHomeFolderUnresolved) {
  auto trash = trash_dir();
  ASSERT_TRUE(trash);
  EXPECT_EQ(*trash, (home.home() / ".orvane" / "trash").string());
}

TEST_F(Writing, PruneRemovesDayFoldersOlderThanThirtyCalendarDays) {
  const fs::path trash = home.home() / ".orvane" / "trash";
  for (const char* day : {"2024-02-29", "2024-03-01", "2024-03-02", "2024-03-31", "keep"}) {
    write_text(trash / day / "a.txt", "a");
  }
  write_text(trash / "2024-01-01", "a file, not a day folder");
  const core::Time noon = *core::parse_date_local("2024-03-31") + std::chrono::hours(12);

  prune_trash(noon);

  EXPECT_FALSE(fs::exists(trash / "2024-02-29"));  // 31 days before
  EXPECT_FALSE(fs::exists(trash / "2024-03-01"));  // 30 days before
  EXPECT_TRUE(fs::exists(trash / "2024-03-02/a.txt"));
  EXPECT_TRUE(fs::exists(trash / "2024-03-31/a.txt"));
  EXPECT_TRUE(fs::exists(trash / "keep/a.txt"));
  EXPECT_TRUE(fs::exists(trash / "2024-01-01"));
}

TEST_F(Writing, MovesBetweenDrivesCopyFilesOnly) {
  auto other = other_drive(root);
  if (!other) GTEST_SKIP() << "no second file system";
  folders.push_back(other->str());
  write_text(root / "a.txt", "travels");
  fs::permissions(root / "a.txt", fs::perms(0600));
  fs::create_directories(root / "box");

  auto moved = write(folders, {.action = "move", .path = "a.txt", .to = (other->path() / "a.txt").string()});
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(read_text(other->path() / "a.txt"), "travels");
  EXPECT_EQ(permissions(other->path() / "a.txt"), file_perms(0600));
  EXPECT_FALSE(fs::exists(root / "a.txt"));

  auto folder = write(folders, {.action = "move", .path = "box", .to = (other->path() / "box").string()});
  EXPECT_EQ(failure(folder), "folders cannot move between drives");
  EXPECT_TRUE(fs::is_directory(root / "box"));

  // The trash lies on the home folder's drive.
  auto deleted = remove((other->path() / "a.txt").string());
  ASSERT_TRUE(deleted) << deleted.error().text;
  EXPECT_EQ(read_text(today() / "a.txt"), "travels");
  EXPECT_FALSE(fs::exists(other->path() / "a.txt"));
}

}  // namespace
}  // namespace olink::tools
