// The index kept current by the system's word on changed folders, checked against full
// scans of the same tree: after any series of changes, both hold the same files in the
// same order and logged the same events.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "index/index.h"
#include "index/names.h"
#include "index/test_support.h"
#include "testing/testing.h"

namespace olink::index {
namespace {

namespace fs = std::filesystem;

// Each entry with the name searches match, which a live index must keep with it.
std::vector<std::string> described(const Snapshot& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    const Entry& e = s.entries[i];
    out.push_back(std::string(e.path) + " " + std::to_string(e.size) + " " +
                  std::to_string(e.modified.time_since_epoch().count()) + " " +
                  std::to_string(e.created.time_since_epoch().count()) + " " + std::string(s.entries.folded_name(i)));
    EXPECT_EQ(s.entries.folded_name(i), fold(file_name(e.path))) << e.path;
  }
  return out;
}

std::vector<std::string> logged(const Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& e : *s.events) out.push_back(e.kind + " " + e.path + " " + stamp(e.at));
  return out;
}

// Changes to a small tree chosen by a seeded generator: the names mix cases a walk orders
// or leaves out (a dash sorts before the separator, folders it never enters).
class Tree {
 public:
  Tree(fs::path base, std::uint32_t seed) : base_(std::move(base)), random_(seed) {}

  void change() {
    const int roll = pick(100);
    if (roll < 25) {
      write(random_folder() / name(), std::string(static_cast<std::size_t>(pick(40)), 'x'));
    } else if (roll < 40) {
      if (auto file = random_file()) write(*file, std::string(static_cast<std::size_t>(pick(40)), 'y'));
    } else if (roll < 46) {
      if (auto file = random_file()) {
        fs::last_write_time(*file, fs::file_time_type::clock::now() - std::chrono::hours(pick(1000)), ignored_);
      }
    } else if (roll < 48) {
      // A folder's own times change: an allowed folder inside another among them.
      fs::last_write_time(pick(2) ? base_ / "a/nested" : random_folder(), fs::file_time_type::clock::now(), ignored_);
    } else if (roll < 58) {
      if (auto file = random_file()) fs::rename(*file, random_folder() / name(), ignored_);
    } else if (roll < 68) {
      if (auto file = random_file()) fs::remove(*file, ignored_);
    } else if (roll < 78) {
      fs::create_directory(random_folder() / name(), ignored_);
    } else if (roll < 88) {
      // Folders move within the tree, out of it and back in.
      if (auto folder = random_subfolder()) fs::rename(*folder, random_folder(/*outside=*/true) / name(), ignored_);
    } else if (roll < 93) {
      if (auto folder = random_subfolder()) fs::remove_all(*folder, ignored_);
    } else {
      fs::create_symlink(pick(2) ? base_ / "a" : base_ / "outside", random_folder() / name(), ignored_);
    }
  }

 private:
  int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

  fs::path name() {
    static constexpr const char* kNames[] = {"x",   "x-y", "x y", "xa",  "X",           ".hidden",
                                             "doc", "doc.txt", "node_modules", "z", "x.md"};
    return kNames[pick(std::size(kNames))];
  }

  std::vector<fs::path> items(bool folders, bool outside) {
    std::vector<fs::path> out;
    for (const char* top : {"a", "b", "outside"}) {
      if (!outside && std::string_view(top) == "outside") continue;
      if (folders) out.push_back(base_ / top);
      for (auto it = fs::recursive_directory_iterator(base_ / top, ignored_); it != fs::recursive_directory_iterator();
           it.increment(ignored_)) {
        if (it->is_symlink(ignored_)) continue;
        if (it->is_directory(ignored_) == folders) out.push_back(it->path());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path random_folder(bool outside = false) {
    auto folders = items(true, outside);
    return folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
  }

  std::optional<fs::path> random_subfolder() {
    auto folders = items(true, true);
    // The allowed folders stay (those going are the next test's), so the nested one fills up.
    std::erase_if(folders, [&](const fs::path& f) {
      return f == base_ / "a" || f == base_ / "b" || f == base_ / "outside" || f == base_ / "a/nested";
    });
    if (folders.empty()) return std::nullopt;
    return folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
  }

  std::optional<fs::path> random_file() {
    auto files = items(false, false);
    if (files.empty()) return std::nullopt;
    return files[static_cast<std::size_t>(pick(static_cast<int>(files.size())))];
  }

  void write(const fs::path& path, const std::string& text) {
    if (fs::is_directory(path, ignored_)) return;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  fs::path base_;
  std::mt19937 random_;
  std::error_code ignored_;
};

class LiveIndexTest : public ::testing::Test {
 protected:
  LiveIndexTest() {
    for (const char* top : {"a", "b", "outside", "a/nested"}) fs::create_directories(tmp_ / top);
    live_ = open("live", true);
    full_ = open("full", false);
  }

  std::unique_ptr<Index> open(const std::string& store, bool watch) {
    auto index = Index::open(tmp_ / store, {.now = [this] { return clock_; }, .watch = watch});
    EXPECT_TRUE(index.has_value());
    return std::move(*index);
  }

  // The live index brought up to date, the other one scanned whole at the same time.
  void bring_up_to_date() {
    clock_ += std::chrono::seconds(1);
    ASSERT_TRUE(live_->fresh(folders_, std::chrono::hours(1)));
    ASSERT_TRUE(full_->scan(folders_));
  }

  void expect_same(const std::string& when) {
    auto live = live_->snapshot();
    auto full = full_->snapshot();
    ASSERT_EQ(described(*live), described(*full)) << when;
    ASSERT_EQ(logged(*live), logged(*full)) << when;
  }

  olink::testing::TempDir tmp_;
  core::Time clock_ = *core::parse_rfc3339("2024-05-01T12:00:00Z");
  // Nested roots: the inner one's files are its own walk's, after the outer one's.
  std::vector<std::string> folders_ = {(tmp_ / "a").string(), (tmp_ / "b").string(),
                                       test::native(tmp_ / "a/nested").string()};
  std::unique_ptr<Index> live_;
  std::unique_ptr<Index> full_;
};

TEST_F(LiveIndexTest, AnySeriesOfChangesEndsWhereAFullScanDoes) {
  if (olink::testing::under_wine()) {
    GTEST_SKIP() << "Wine's server reads the host's change notifications in its own time: a change made just "
                    "before a look may be told only after it";
  }
  // Enough files for several chunks of entries, so that changes fall between chunks
  // that stay as they were.
  for (int folder = 0; folder < 16; ++folder) {
    const fs::path bulk = tmp_ / (folder % 2 ? "a" : "b") / ("bulk-" + std::to_string(folder));
    fs::create_directories(bulk);
    for (int file = 0; file < 200; ++file) std::ofstream(bulk / ("f" + std::to_string(file)));
  }
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    Tree tree(tmp_.path(), seed);
    bring_up_to_date();
    for (int step = 0; step < 150; ++step) {
      const int changes = 1 + static_cast<int>(step % 4);
      for (int i = 0; i < changes; ++i) tree.change();
      bring_up_to_date();
      expect_same("seed " + std::to_string(seed) + ", step " + std::to_string(step));
      if (HasFatalFailure()) return;
    }
  }
}

// More changes than the system queues between two looks: the watch says it lost some,
// and a full walk tells the rest.
TEST_F(LiveIndexTest, ChangesPastTheSystemsQueueAreFoundByAWalk) {
  bring_up_to_date();
  const int made = test::changes_past_the_queue();
  fs::create_directories(tmp_ / "a/many");
  for (int i = 0; i < made; ++i) std::ofstream(tmp_ / "a/many" / std::to_string(i));
  bring_up_to_date();
  expect_same("after a burst");
  EXPECT_EQ(live_->snapshot()->entries.size(), static_cast<std::size_t>(made));
}

// An allowed folder moved away and another put at its name: the watch of the old one
// tells nothing of the new one's files, so the index walks.
TEST_F(LiveIndexTest, AnAllowedFolderReplacedIsWalkedAgain) {
  olink::testing::write_text(tmp_ / "b/old.txt", "old");
  bring_up_to_date();
  fs::rename(tmp_ / "b", tmp_ / "outside/b");
  olink::testing::write_text(tmp_ / "b/new.txt", "new");
  bring_up_to_date();
  expect_same("after the swap");
  bool has_new = false;
  const std::string added = test::native(tmp_ / "b/new.txt").string();
  for (const auto& e : live_->snapshot()->entries) has_new = has_new || e.path == added;
  EXPECT_TRUE(has_new);
}

// The folder of an allowed folder inside another tells of the inner one's times as of an
// item of its own; the inner one's files are its own walk's and stay.
TEST_F(LiveIndexTest, AnAllowedFolderInsideAnotherKeepsItsFilesWhenItsTimesChange) {
  olink::testing::write_text(tmp_ / "a/nested/in.txt", "x");
  bring_up_to_date();
  std::error_code refused;
  fs::last_write_time(tmp_ / "a/nested", fs::file_time_type::clock::now() - std::chrono::hours(1), refused);
  if (refused) GTEST_SKIP() << "this C++ library cannot set a folder's times here: " << refused.message();
  bring_up_to_date();
  expect_same("after the change of times");
  EXPECT_EQ(live_->snapshot()->entries.size(), 1u);
}

}  // namespace
}  // namespace olink::index
