#include "index/index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "index/test_support.h"
#include "testing/testing.h"

namespace olink::index {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using namespace test;

TEST_F(IndexTest, FirstScanRecordsNoEventsLaterScansRecordAddedChangedRemoved) {
  put(a() / "keep.txt", "keep");
  put(a() / "touch.txt", "abcd");
  put(a() / "gone.txt", "gone");
  ASSERT_TRUE(index_->scan({a().string()}));
  EXPECT_THAT(events_of(*index_->snapshot()), IsEmpty());
  EXPECT_EQ(index_->hash_some(core::Context::background(), 50), 3);

  put(a() / "new.txt", "new");
  put(a() / "touch.txt", "wxyz");  // same size
  set_modified(a() / "touch.txt", at("2030-01-01T00:00:00Z"));
  fs::remove(a() / "gone.txt");
  clock_ += std::chrono::minutes(5);
  ASSERT_TRUE(index_->scan({a().string()}));

  auto s = index_->snapshot();
  EXPECT_THAT(events_of(*s), UnorderedElementsAre("added " + (a() / "new.txt").string(),
                                                  "changed " + (a() / "touch.txt").string(),
                                                  "removed " + (a() / "gone.txt").string()));
  for (const auto& e : *s->events) EXPECT_EQ(e.at, clock_);
  EXPECT_TRUE(entry(*s, a() / "touch.txt")->hash.empty());
  EXPECT_FALSE(entry(*s, a() / "keep.txt")->hash.empty());
  EXPECT_EQ(s->scanned, clock_);
  expect_stored_equals_memory();
}

TEST_F(IndexTest, FoldersJoiningOrLeavingTheListRecordNoEvents) {
  put(a() / "one.txt", "1");
  put(b() / "two.txt", "2");
  ASSERT_TRUE(index_->scan({a().string()}));
  ASSERT_TRUE(index_->scan({a().string(), b().string()}));
  EXPECT_THAT(paths_of(*index_->snapshot()),
              UnorderedElementsAre((a() / "one.txt").string(), (b() / "two.txt").string()));
  ASSERT_TRUE(index_->scan({a().string()}));
  auto s = index_->snapshot();
  EXPECT_THAT(paths_of(*s), ElementsAre((a() / "one.txt").string()));
  EXPECT_THAT(events_of(*s), IsEmpty());
  expect_stored_equals_memory();
}

TEST_F(IndexTest, WalkSkipsDotAndListedFoldersLinksAndKeepsLexicalDepthFirstOrder) {
  fs::path root = tmp_ / ".allowed";  // an allowed folder may itself begin with a dot
  for (const char* name : {".git/config", "node_modules/x.js", "Node_Modules/y.js", "__pycache__/m.pyc",
                           "$RECYCLE.BIN/old.txt", "System Volume Information/x", "sub/.cache/c.txt"}) {
    put(root / name, "skip");
  }
  put(root / "b.txt", "b");
  put(root / "a/z.txt", "z");
  put(root / ".profile", "dot files are files");
  put(root / "sub/c.txt", "c");
  // Where the system makes no links, the walk is checked without them.
  std::error_code no_links;
  fs::create_symlink(root / "b.txt", root / "link.txt", no_links);
  fs::create_directory_symlink(root / "sub", root / "linked", no_links);
  ASSERT_TRUE(index_->scan({root.string()}));
  EXPECT_THAT(paths_of(*index_->snapshot()),
              ElementsAre((root / ".profile").string(), native(root / "a/z.txt").string(), (root / "b.txt").string(),
                          native(root / "sub/c.txt").string()));
}

TEST_F(IndexTest, FilesPastTheCapAreLeftOutAndCountAsRemoved) {
  for (const char* name : {"1.txt", "2/a.txt", "2/b.txt", "3.txt", "4.txt"}) put(a() / name, name);
  ASSERT_TRUE(index_->scan({a().string()}));
  ASSERT_EQ(index_->snapshot()->entries.size(), 5u);

  index_ = open(3);
  ASSERT_TRUE(index_->scan({a().string()}));
  auto s = index_->snapshot();
  EXPECT_THAT(paths_of(*s), ElementsAre((a() / "1.txt").string(), native(a() / "2/a.txt").string(),
                                        native(a() / "2/b.txt").string()));
  EXPECT_THAT(events_of(*s), UnorderedElementsAre("removed " + (a() / "3.txt").string(),
                                                  "removed " + (a() / "4.txt").string()));
  expect_stored_equals_memory();
}

TEST_F(IndexTest, DeepTreesAreWalkedToTheBottom) {
  fs::path deep = a();
  for (int level = 0; level < 80; ++level) deep /= "d" + std::to_string(level);
  put(deep / "bottom.txt", "found");
  put(a() / "d0/top.txt", "found");
  ASSERT_TRUE(index_->scan({a().string()}));
  EXPECT_THAT(paths_of(*index_->snapshot()),
              UnorderedElementsAre((deep / "bottom.txt").string(), native(a() / "d0/top.txt").string()));
}

TEST_F(IndexTest, UnresolvableFolderIsLeftOutWithoutRemovedEvents) {
  put(a() / "one.txt", "1");
  put(b() / "two.txt", "2");
  ASSERT_TRUE(index_->scan({a().string(), b().string()}));
  fs::rename(b(), tmp_ / "elsewhere");
  ASSERT_TRUE(index_->scan({a().string(), b().string()}));
  auto s = index_->snapshot();
  EXPECT_THAT(paths_of(*s), ElementsAre((a() / "one.txt").string()));
  EXPECT_THAT(events_of(*s), IsEmpty());
}

TEST_F(IndexTest, EventsOlderThanNinetyDaysAreDropped) {
  put(a() / "old.txt", "1");
  put(a() / "young.txt", "2");
  ASSERT_TRUE(index_->scan({a().string()}));
  fs::remove(a() / "old.txt");
  ASSERT_TRUE(index_->scan({a().string()}));
  clock_ += std::chrono::hours(24 * 90);  // exactly 90 days: kept
  fs::remove(a() / "young.txt");
  ASSERT_TRUE(index_->scan({a().string()}));
  EXPECT_EQ(index_->snapshot()->events->size(), 2u);
  clock_ += std::chrono::seconds(1);
  ASSERT_TRUE(index_->scan({a().string()}));
  EXPECT_THAT(events_of(*index_->snapshot()), ElementsAre("removed " + (a() / "young.txt").string()));
  expect_stored_equals_memory();
}

TEST_F(IndexTest, OnlyTheNewestFiftyThousandEventsAreKept) {
  if (olink::testing::under_wine()) {
    GTEST_SKIP() << "making and removing 50,000 files through Wine's server takes minutes; the cap is the same code "
                    "on every system";
  }
  for (int i = 0; i < 10; ++i) put(a() / "first" / std::to_string(i), "");
  for (int i = 0; i < 50'000; ++i) put(a() / "second" / std::to_string(i), "");
  ASSERT_TRUE(index_->scan({a().string()}));
  fs::remove_all(a() / "first");
  clock_ += std::chrono::minutes(1);
  ASSERT_TRUE(index_->scan({a().string()}));
  fs::remove_all(a() / "second");
  clock_ += std::chrono::minutes(1);
  ASSERT_TRUE(index_->scan({a().string()}));
  auto s = index_->snapshot();
  ASSERT_EQ(s->events->size(), 50'000u);
  EXPECT_TRUE(std::all_of(s->events->begin(), s->events->end(), [&](const Event& e) { return e.at == clock_; }));
  expect_stored_equals_memory();
}

TEST_F(IndexTest, FingerprintsOnlyFromOneByteToExactlyOneHundredMebibytes) {
  struct Case {
    const char* name;
    std::int64_t size;
    bool hashed;
  };
  const Case cases[] = {{"empty", 0, false}, {"one", 1, true}, {"limit", 104'857'600, true}, {"over", 104'857'601, false}};
  for (const auto& c : cases) sized(a() / c.name, c.size);
  ASSERT_TRUE(index_->scan({a().string()}));
  EXPECT_EQ(index_->hash_some(core::Context::background(), 50), 2);
  auto s = index_->snapshot();
  for (const auto& c : cases) {
    EXPECT_EQ(entry(*s, a() / c.name)->hash.empty(), !c.hashed) << c.name;
  }
  // SHA-256 of one zero byte.
  EXPECT_EQ(entry(*s, a() / "one")->hash.hex(), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
  EXPECT_EQ(index_->hash_some(core::Context::background(), 50), 0);
  expect_stored_equals_memory();
}

TEST_F(IndexTest, AFingerprintRoundCopiesOnlyWhatItChanges) {
  // Empty files get no fingerprint: only the last file, alone in its chunk, is due.
  for (std::size_t i = 0; i < 2 * Entries::kChunk; ++i) put(a() / ("e" + std::to_string(i)), "");
  put(a() / "z", "content");
  ASSERT_TRUE(index_->scan({a().string()}));
  clock_ += std::chrono::minutes(1);
  put(a() / "e0", "changed");  // an event in the log
  ASSERT_TRUE(index_->scan({a().string()}));
  auto before = index_->snapshot();
  ASSERT_EQ(index_->hash_some(core::Context::background(), 50), 2);
  auto after = index_->snapshot();

  ASSERT_EQ(after->entries.size(), before->entries.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < before->entries.size(); ++i) copied += &before->entries[i] != &after->entries[i];
  // e0 in the first chunk, z alone in the third: the second is shared.
  EXPECT_EQ(copied, Entries::kChunk + 1);
  EXPECT_EQ(after->events, before->events) << "the log is shared";
  // Readers of the state before the round see it as it was.
  EXPECT_TRUE(entry(*before, a() / "z")->hash.empty());
  EXPECT_FALSE(entry(*after, a() / "z")->hash.empty());
  expect_stored_equals_memory();
}

TEST_F(IndexTest, HashSomeStopsAtTheCountAndWhenCancelled) {
  for (const char* name : {"1", "2", "3"}) put(a() / name, name);
  ASSERT_TRUE(index_->scan({a().string()}));
  auto scope = core::with_cancel(core::Context::background());
  scope.cancel();
  EXPECT_EQ(index_->hash_some(scope.context(), 50), 0);
  EXPECT_EQ(index_->hash_some(core::Context::background(), 2), 2);
  EXPECT_EQ(index_->hash_some(core::Context::background(), 2), 1);
}

// Where nothing is watched, the age of the last scan decides.
TEST_F(IndexTest, UnwatchedFreshRescansOnlyWhenStaleOrForAnotherFolderList) {
  index_ = open(Options{}.max_entries, /*watch=*/false);
  put(a() / "one.txt", "1");
  put(b() / "two.txt", "2");
  const std::vector<std::string> ab = {a().string(), b().string()};
  const std::vector<std::string> ba = {b().string(), a().string()};
  ASSERT_TRUE(index_->fresh(ab, std::chrono::seconds(60)));
  ASSERT_EQ(index_->snapshot()->entries.size(), 2u);
  struct Case {
    const char* name;
    std::chrono::seconds advance;
    std::vector<std::string> folders;
    bool rescans;
  };
  const Case cases[] = {
      {"same list, young", std::chrono::seconds(60), ab, false},
      {"same list, old", std::chrono::seconds(61), ab, true},
      {"other order", std::chrono::seconds(0), ba, true},
      {"back to the first order", std::chrono::seconds(0), ab, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path probe = a() / ("probe" + std::to_string(n++));
    put(probe, "p");
    auto before = index_->snapshot()->scanned;
    clock_ = before + c.advance;
    ASSERT_TRUE(index_->fresh(c.folders, std::chrono::seconds(60))) << c.name;
    EXPECT_EQ(entry(*index_->snapshot(), probe) != nullptr, c.rescans) << c.name;
    if (c.rescans) {
      EXPECT_EQ(index_->snapshot()->folders, c.folders) << c.name;
    }
  }
}

TEST_F(IndexTest, ReopenedIndexHasTheStateButScansAgainOnFresh) {
  put(a() / "one.txt", "1");
  ASSERT_TRUE(index_->scan({a().string()}));
  index_.reset();
  index_ = open();
  auto s = index_->snapshot();
  EXPECT_THAT(paths_of(*s), ElementsAre((a() / "one.txt").string()));
  EXPECT_EQ(s->scanned, kNoTime);
  put(a() / "two.txt", "2");
  ASSERT_TRUE(index_->fresh({a().string()}, std::chrono::hours(1)));
  // The loaded entries count as a baseline: the new file is an addition.
  EXPECT_THAT(events_of(*index_->snapshot()), ElementsAre("added " + (a() / "two.txt").string()));
}

TEST_F(IndexTest, DamagedOrUnreadableStoreGivesAnEmptyIndex) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"garbage", "this is not a database, just some text that is long enough to look like a header......"},
      {"truncated header", "SQLite format 3"},
  };
  put(a() / "one.txt", "1");
  for (const auto& c : cases) {
    index_.reset();
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(store_dir() / (std::string("index.db") + suffix));
    olink::testing::write_text(store_dir() / "index.db", c.bytes);
    auto opened = Index::open(store_dir());
    ASSERT_TRUE(opened.has_value()) << c.name;
    index_ = std::move(*opened);
    EXPECT_THAT(paths_of(*index_->snapshot()), IsEmpty()) << c.name;
    ASSERT_TRUE(index_->scan({a().string()})) << c.name;
    EXPECT_THAT(paths_of(*stored()), ElementsAre((a() / "one.txt").string())) << c.name;
  }
}

TEST_F(IndexTest, FailedScanCommitLeavesTheLastCommittedStateAndSaveCatchesUp) {
  // A first scan writes its entries while it walks, a later one its changes after.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first scan" : "later scan");
    const fs::path folder = first ? a() : b();
    index_.reset();
    fs::remove_all(store_dir());
    index_ = open();
    put(folder / "one.txt", "1");
    if (!first) {
      ASSERT_TRUE(index_->scan({folder.string()}));
    }
    put(folder / "two.txt", "2");

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((store_dir() / "index.db").string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto scanned = index_->scan({folder.string()});
    ASSERT_FALSE(scanned.has_value());
    EXPECT_EQ(scanned.error().text, "index store: database is locked");
    // Readers see the new scan even though the store could not take it.
    EXPECT_EQ(index_->snapshot()->entries.size(), 2u);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    if (first) {
      EXPECT_THAT(paths_of(*stored()), IsEmpty());
    } else {
      EXPECT_THAT(paths_of(*stored()), ElementsAre((folder / "one.txt").string()));
    }
    ASSERT_TRUE(index_->save());
    expect_stored_equals_memory();
  }
}

TEST_F(IndexTest, RunScansFingerprintsAndRescansUntilCancelled) {
  put(a() / "one.txt", "1");
  Options options{.now = [] { return core::Clock::now(); },
                  .timings = {.rescan = std::chrono::milliseconds(30),
                              .busy_wait = std::chrono::milliseconds(1),
                              .idle_wait = std::chrono::milliseconds(5),
                              .throttle_bytes_per_ms = 0}};
  index_.reset();
  auto index = Index::open(store_dir(), options);
  ASSERT_TRUE(index.has_value());
  auto scope = core::with_cancel(core::Context::background());
  std::jthread loop([&] { (*index)->run(scope.context(), [&] { return std::vector<std::string>{a().string()}; }); });
  put(a() / "two.txt", "2");
  auto done = [&] {
    auto s = (*index)->snapshot();
    return s->entries.size() == 2 && std::all_of(s->entries.begin(), s->entries.end(),
                                                 [](const Entry& e) { return !e.hash.empty(); });
  };
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done());
  scope.cancel();
  loop.join();
}

// Commits leave their pages in the store's log for the loop to copy into the main file:
// once it has, the main file alone (as a crash that lost the log would leave it) holds
// the scan.
TEST_F(IndexTest, TheLoopCopiesCommitsIntoTheMainFile) {
  put(a() / "one.txt", "1");
  put(a() / "two.txt", "22");
  index_.reset();
  auto index = Index::open(store_dir(), {.timings = {.busy_wait = std::chrono::milliseconds(1),
                                                     .idle_wait = std::chrono::milliseconds(5)}});
  ASSERT_TRUE(index.has_value());
  auto scope = core::with_cancel(core::Context::background());
  std::jthread loop([&] { (*index)->run(scope.context(), [&] { return std::vector<std::string>{a().string()}; }); });
  const fs::path alone = tmp_ / "alone";
  auto main_file_holds_the_scan = [&] {
    fs::remove_all(alone);
    fs::create_directories(alone);
    fs::copy_file(store_dir() / "index.db", alone / "index.db");
    auto copy = Index::open(alone);
    return copy && (*copy)->snapshot()->entries.size() == 2;
  };
  EXPECT_TRUE(olink::testing::eventually(main_file_holds_the_scan, std::chrono::seconds(10)));
  scope.cancel();
  loop.join();
}

TEST_F(IndexTest, OverlappingFoldersIndexEachFileOnce) {
  const fs::path inner = a() / "inner";
  const fs::path link = tmp_ / "link";
  put(a() / "top.txt", "same");
  put(inner / "deep.txt", "same");
  put(inner / ".hidden/note.txt", "note");
  std::error_code no_link;
  fs::create_directory_symlink(inner, link, no_link);
  const std::string top = (a() / "top.txt").string();
  const std::string deep = (inner / "deep.txt").string();
  const std::string note = native(inner / ".hidden/note.txt").string();
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"a folder and its subfolder", {a().string(), inner.string()}, {top, deep}},
      {"the subfolder first", {inner.string(), a().string()}, {top, deep}},
      {"the same folder twice", {a().string(), a().string()}, {top, deep}},
      {"the subfolder through a link", {a().string(), link.string()}, {top, deep}},
      {"a file of the folder", {a().string(), top}, {top, deep}},
      // Allowed by itself, a hidden folder is walked even though its parent's walk skips it.
      {"a hidden subfolder", {a().string(), (inner / ".hidden").string()}, {top, deep, note}},
  };
  for (const auto& c : cases) {
    if (no_link && c.folders.back() == link.string()) continue;  // the system makes no links here
    index_.reset();
    fs::remove_all(store_dir());
    index_ = open();
    ASSERT_TRUE(index_->scan(c.folders)) << c.name;
    clock_ += std::chrono::minutes(1);
    ASSERT_TRUE(index_->scan(c.folders)) << c.name;
    auto s = index_->snapshot();
    EXPECT_THAT(paths_of(*s), UnorderedElementsAreArray(c.files)) << c.name;
    EXPECT_THAT(events_of(*s), IsEmpty()) << c.name;
    index_->hash_some(core::Context::background(), 50);
    auto summary = index_->summary("");
    ASSERT_TRUE(summary.has_value());
    // top.txt and deep.txt hold the same bytes: one true pair, never a file paired with itself.
    ASSERT_TRUE(summary->contains("duplicates")) << c.name;
    EXPECT_EQ((*summary)["duplicates"].size(), 1u) << c.name;
    EXPECT_EQ((*summary)["duplicates"][0]["paths"], nlohmann::ordered_json({deep, top})) << c.name;
  }
}

TEST_F(IndexTest, FilesThatCannotBeReadDoNotHoldBackFingerprinting) {
  for (int i = 0; i < 50; ++i) put(a() / ("a" + std::to_string(100 + i)), "vanishes");
  put(a() / "b", "stays");
  ASSERT_TRUE(index_->scan({a().string()}));
  for (int i = 0; i < 50; ++i) fs::remove(a() / ("a" + std::to_string(100 + i)));
  int stored = index_->hash_some(core::Context::background(), 50);
  stored += index_->hash_some(core::Context::background(), 50);
  EXPECT_EQ(stored, 1);
  EXPECT_FALSE(entry(*index_->snapshot(), a() / "b")->hash.empty());
}

TEST_F(IndexTest, FolderTextsAreStoredByteForByte) {
  const fs::path odd = tmp_ / "caf\xe9";  // Latin-1: no valid UTF-8
  put(odd / "one.txt", "1");
  const std::vector<std::string> folders = {odd.string(), a().string()};
  ASSERT_TRUE(index_->scan(folders));
  index_ = open();
  EXPECT_EQ(index_->snapshot()->folders, folders);
  put(odd / "two.txt", "2");
  ASSERT_TRUE(index_->scan(folders));
  // Still a known folder after the restart: the new file is an addition.
  EXPECT_THAT(events_of(*index_->snapshot()), ElementsAre("added " + (odd / "two.txt").string()));
}

TEST_F(IndexTest, StoresWithTheFolderListAsJsonStillLoad) {
  index_.reset();
  fs::remove_all(store_dir());
  fs::create_directories(store_dir());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((store_dir() / "index.db").string().c_str(), &db), SQLITE_OK);
  const char* older =
      "CREATE TABLE entries(path TEXT PRIMARY KEY, size INTEGER NOT NULL, modified INTEGER NOT NULL,"
      " created INTEGER NOT NULL, hash TEXT NOT NULL) WITHOUT ROWID;"
      "CREATE TABLE events(id INTEGER PRIMARY KEY, path TEXT NOT NULL, kind TEXT NOT NULL, at INTEGER NOT NULL);"
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO entries VALUES('/x/one.txt', 1, 0, 0, '');"
      "INSERT INTO events(path, kind, at) VALUES('/x/gone.txt', 'removed', 5);"
      "INSERT INTO meta VALUES('folders', '[\"/x\",\"/y\"]');";
  ASSERT_EQ(sqlite3_exec(db, older, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  index_ = open();
  auto s = index_->snapshot();
  EXPECT_THAT(paths_of(*s), ElementsAre("/x/one.txt"));
  EXPECT_THAT(events_of(*s), ElementsAre("removed /x/gone.txt"));
  EXPECT_EQ(s->folders, (std::vector<std::string>{"/x", "/y"}));
}

TEST_F(IndexTest, StoppingDuringAScanAbandonsItAndCommitsNothing) {
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 250; ++file) {
      put(a() / ("d" + std::to_string(folder)) / ("f" + std::to_string(file)), "x");
    }
  }
  index_.reset();
  auto scope = core::with_cancel(core::Context::background());
  // A scan reads the clock once as it starts: the service stops right there.
  Options options{.now = [&] {
                    scope.cancel();
                    return clock_;
                  },
                  .timings = {.throttle_bytes_per_ms = 0}};
  auto index = Index::open(store_dir(), options);
  ASSERT_TRUE(index.has_value());
  (*index)->run(scope.context(), [&] { return std::vector<std::string>{a().string()}; });
  EXPECT_THAT(paths_of(*(*index)->snapshot()), IsEmpty());
  EXPECT_EQ((*index)->snapshot()->scanned, kNoTime);

  // A scan called with the ended context says why, and leaves the index as it was.
  auto before = (*index)->snapshot();
  auto scanned = (*index)->scan({a().string()}, scope.context());
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(scanned.error().code, core::ErrorCode::kCanceled);
  EXPECT_EQ((*index)->snapshot(), before);
  index->reset();
  EXPECT_THAT(paths_of(*stored()), IsEmpty());
}

TEST(FingerprintTest, HexRoundTripAndMalformedTextIsNone) {
  const std::string hex = "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d";
  EXPECT_EQ(Fingerprint::from_hex(hex).hex(), hex);
  std::string upper = hex;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(Fingerprint::from_hex(upper).hex(), hex);
  for (const std::string& bad : {std::string(), hex.substr(1), hex + "0", "g" + hex.substr(1)}) {
    EXPECT_TRUE(Fingerprint::from_hex(bad).empty()) << bad;
  }
  EXPECT_EQ(Fingerprint{}.hex(), "");
}

TEST(IndexDirTest, DirIsUnderTheHomeFolderAndRemoveDeletesIt) {
  olink::testing::FakeHome home;
  auto dir = Index::dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, home.home() / ".orvane" / "index");
  auto index = Index::open(*dir);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(olink::testing::open_to_others(*dir), "");
  EXPECT_EQ(olink::testing::open_to_others(*dir / "index.db"), "");
  index->reset();  // Windows removes no file that is open
  ASSERT_TRUE(Index::remove());
  EXPECT_FALSE(fs::exists(*dir));
  EXPECT_TRUE(Index::remove());
}

}  // namespace
}  // namespace olink::index
