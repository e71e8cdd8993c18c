#pragma once
// The file index: every regular file of the allowed folders with its size, times and,
// filled in slowly, a SHA-256 fingerprint, plus a log of files added, changed and
// removed between scans. Kept in memory behind an immutable snapshot and persisted in
// SQLite (index.db in the index folder); each scan commits its differences and each
// fingerprint round its hashes in one transaction.

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timetext.h"

namespace olink::index {

// "No time": a creation time the file system does not give, or no scan yet. Apart from
// the zero of the clock, which is a real time (a file may be modified at 1970-01-01).
inline constexpr core::Time kNoTime = core::Time::min();

// A SHA-256 fingerprint as its 32 bytes (no heap, so half a million cost little); all
// zero while the file has none.
struct Fingerprint {
  std::array<std::uint8_t, 32> bytes{};

  bool empty() const;
  // 64 lowercase hexadecimal digits; empty when there is none.
  std::string hex() const;
  // The fingerprint of 64 hexadecimal digits; none for any other text.
  static Fingerprint from_hex(std::string_view hex);
  auto operator<=>(const Fingerprint&) const = default;
};

// The path texts of a snapshot, packed one after another in large blocks: half a million
// paths cost their bytes, not a heap block each. A text never moves once added.
class PathStore {
 public:
  std::string_view add(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t last_size_ = 0;  // the last block's size
  std::size_t free_ = 0;       // bytes left at its end
};

struct Entry {
  // As found by walking below a resolved allowed folder; the text lives in the snapshot's
  // PathStore (or, for entries made elsewhere, wherever their maker keeps it).
  std::string_view path;
  std::int64_t size = 0;
  core::Time modified{};
  core::Time created = kNoTime;  // kNoTime when the file system gives none
  Fingerprint hash;
};

struct Event {
  std::string path;
  std::string kind;  // "added", "changed" or "removed"
  core::Time at{};   // the start of the scan that saw it
};

// One consistent state of the index, shared by readers without copying.
struct Snapshot {
  std::vector<Entry> entries;  // in no particular order
  std::shared_ptr<PathStore> paths = std::make_shared<PathStore>();  // the entries' path texts
  std::vector<Event> events;   // oldest first
  std::vector<std::string> folders;  // the list given to the last scan, as given
  core::Time scanned = kNoTime;  // start of the last scan in this run; kNoTime before it
};


// How long the background loop waits, and how hard fingerprinting and the store push.
struct Timings {
  std::chrono::milliseconds rescan{std::chrono::minutes(15)};  // full rescan period
  std::chrono::milliseconds busy_wait{std::chrono::seconds(2)};   // after a round that stored hashes
  std::chrono::milliseconds idle_wait{std::chrono::seconds(60)};  // after a round with nothing to do
  // Bytes read per millisecond of pause after each fingerprinted file (about 51 MB/s);
  // zero disables the pause.
  std::int64_t throttle_bytes_per_ms = 51'200;
  // How long a write waits for another connection's lock on index.db.
  std::chrono::milliseconds store_busy{std::chrono::seconds(5)};
};

struct Options {
  std::function<core::Time()> now;  // the clock; the system clock when empty
  Timings timings;
  std::size_t max_entries = 500'000;  // files past this many are not indexed
};

// Yields the current folder list, or nothing when it cannot be had (the scan is skipped).
using FolderSource = std::function<std::optional<std::vector<std::string>>()>;

// What files.search asks; empty texts mean no condition.
struct Query {
  std::string text;    // words to find in names, or in the content of text and Office files
  std::string type;    // a kind name ("document", "images", ...) or an extension
  std::string since;   // lower bound of the modification time: 2024-05-01 or RFC 3339
  std::string before;  // upper bound; a bare date includes that day
};

inline constexpr std::chrono::seconds kContentBudget{3};

class Index {
 public:
  // The index folder: the home folder (links not resolved) / ".orvane" / "index".
  static core::Result<std::filesystem::path> dir();
  // Creates `folder` (0700) and loads index.db from it. A damaged or unreadable store
  // is set aside and the index starts empty; only creating the folder can fail.
  static core::Result<std::unique_ptr<Index>> open(const std::filesystem::path& folder, Options options = {});
  // Deletes the whole index folder; a missing folder is no error.
  static core::Status remove();

  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Rescans the folders (as given, resolved here) and commits the differences. A scan
  // that `ctx` ends before it is done is dropped: nothing changes, and it fails with the
  // context's error.
  core::Status scan(const std::vector<std::string>& folders,
                    const core::Context& ctx = core::Context::background());
  // Rescans when no scan ran yet, the last one is older than `max_age`, or it was made
  // for another folder list (order matters).
  core::Status fresh(const std::vector<std::string>& folders, core::Clock::duration max_age);
  // Writes the whole state when an earlier write failed; otherwise the store is current.
  core::Status save();
  // Fingerprints up to `count` files still without one; gives how many it stored. Each
  // round goes on where the last one stopped, so files that cannot be read are tried
  // again only after all the others.
  int hash_some(const core::Context& ctx, int count);
  // The background loop: scans at once and every `rescan`, fingerprints in rounds.
  // Returns when `ctx` ends.
  void run(const core::Context& ctx, const FolderSource& folders);

  // The current state; never copied for the reader.
  std::shared_ptr<const Snapshot> snapshot() const;

  // files.search: {"files", "total", "contentNotChecked"}; fails only on a bad date.
  core::Result<nlohmann::ordered_json> search(const Query& query,
                                              std::chrono::steady_clock::duration content_budget = kContentBudget) const;
  // files.summary, with changes since the date when one is given.
  core::Result<nlohmann::ordered_json> summary(std::string_view since) const;

 private:
  class Store;
  Index(std::filesystem::path file, Options options);
  core::Status commit_scan(const Snapshot& old_state, const Snapshot& new_state, std::size_t dropped_events);
  core::Status write_all(const Snapshot& state);
  core::Status ensure_store();
  core::Time now() const;

  std::filesystem::path file_;
  Options options_;
  std::mutex scan_mu_;             // one scan or store write at a time; taken before mu_
  std::unique_ptr<Store> store_;   // under scan_mu_; null while index.db cannot be opened
  bool resync_ = false;            // under scan_mu_: the store missed a write, rewrite it whole
  std::atomic<std::size_t> hash_cursor_{0};  // where the next fingerprint round starts
  mutable std::mutex mu_;          // guards state_
  std::shared_ptr<const Snapshot> state_;
};

// ---- Document text ----

// The text of a text file (its first 256 KiB, when valid UTF-8) or of a Word, Excel or
// PowerPoint file (its text parts with markup replaced by spaces); empty on any failure.
std::string contents(const std::string& path);

// contents() for many files in a row, reusing its buffers.
class TextReader {
 public:
  // Reading an Office file stops once `deadline` has passed.
  explicit TextReader(core::SteadyClock::time_point deadline = core::SteadyClock::time_point::max())
      : deadline_(deadline) {}
  // The text, valid until the next read.
  std::string_view read(const std::string& path);
  // Whether the last read stopped at the deadline, short of what it would have read.
  bool cut_short() const { return cut_short_; }

 private:
  core::SteadyClock::time_point deadline_;
  bool cut_short_ = false;
  std::string text_;
  std::string office_;
  std::string member_;  // one Office member at a time
};
// Whether a member of an Office file of that extension ("docx", "xlsx", "pptx") holds text.
bool office_part(std::string_view ext, std::string_view member);

// ---- Search helpers ----

// Lower case, common accents folded, "_", "-" and "." turned into spaces.
std::string fold(std::string_view text);
// fold() into `out`, replacing what it held but keeping its storage.
void fold_into(std::string_view text, std::string& out);
// The document name versions share: the folded words of the name without version words.
std::string stem(std::string_view path);
// A date bound: none for empty text, an RFC 3339 time, or a date at midnight UTC (the
// next midnight when `upper`); anything else fails with "dates are YYYY-MM-DD".
core::Result<std::optional<core::Time>> day(std::string_view text, bool upper);
// A test on paths for a kind name (plural allowed) or an extension.
std::function<bool(std::string_view)> type_matcher(std::string_view type);
// The extension in lower case without the dot; empty when none.
std::string ext(std::string_view path);
// RFC 3339 in UTC to the second; empty for kNoTime.
std::string stamp(core::Time t);

}  // namespace olink::index
