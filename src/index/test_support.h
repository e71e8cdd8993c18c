#pragma once
// What the index tests share.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/timetext.h"
#include "index/index.h"
#include "testing/testing.h"

namespace olink::index::test {

namespace fs = std::filesystem;

// The path with this system's separators, as the index writes it: tests join with '/'.
inline fs::path native(fs::path path) { return path.make_preferred(); }

// More file creations than the system queues for one watch between two looks.
int changes_past_the_queue();

// Gives the file the modification time.
inline void set_modified(const fs::path& path, core::Time t) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(t));
}

inline core::Time at(std::string_view text) { return *core::parse_rfc3339(text); }

inline void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  olink::testing::write_text(path, text);
}

// A sparse file of exactly `size` bytes.
inline void sized(const fs::path& path, std::int64_t size) {
  fs::create_directories(path.parent_path());
  { std::ofstream(path.string()); }
  fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

inline std::vector<std::string> paths_of(const Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& e : s.entries) out.emplace_back(e.path);
  return out;
}

inline std::vector<std::string> events_of(const Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& e : *s.events) out.push_back(e.kind + " " + e.path);
  return out;
}

inline const Entry* entry(const Snapshot& s, const fs::path& path) {
  for (const auto& e : s.entries) {
    if (e.path == native(path).string()) return &e;
  }
  return nullptr;
}

class IndexTest : public ::testing::Test {
 protected:
  IndexTest() { index_ = open(); }

  std::unique_ptr<Index> open(std::size_t max_entries = Options{}.max_entries, bool watch = true) {
    Options options{.now = [this] { return clock_; },
                    .timings = {.throttle_bytes_per_ms = 0, .store_busy = std::chrono::milliseconds(50)},
                    .max_entries = max_entries,
                    .watch = watch};
    auto index = Index::open(store_dir(), options);
    EXPECT_TRUE(index.has_value());
    return std::move(*index);
  }

  // What a new process would load from the store.
  std::shared_ptr<const Snapshot> stored() { return open()->snapshot(); }

  // The store holds exactly what the index holds in memory.
  void expect_stored_equals_memory() {
    auto live = index_->snapshot();
    auto disk = stored();
    EXPECT_THAT(paths_of(*disk), ::testing::UnorderedElementsAreArray(paths_of(*live)));
    EXPECT_EQ(events_of(*disk), events_of(*live));
    EXPECT_EQ(disk->folders, live->folders);
    for (const auto& e : live->entries) {
      const Entry* d = entry(*disk, e.path);
      ASSERT_NE(d, nullptr) << e.path;
      EXPECT_EQ(d->size, e.size);
      EXPECT_EQ(d->modified, e.modified);
      EXPECT_EQ(d->created, e.created);
      EXPECT_EQ(d->hash, e.hash);
    }
  }

  fs::path store_dir() const { return tmp_ / "store"; }
  fs::path a() const { return tmp_ / "a"; }
  fs::path b() const { return tmp_ / "b"; }

  olink::testing::TempDir tmp_;
  core::Time clock_ = at("2024-05-01T12:00:00Z");
  std::unique_ptr<Index> index_;
};

}  // namespace olink::index::test
