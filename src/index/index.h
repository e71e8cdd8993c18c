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
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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

  // True while the file has none (all zero).
  bool empty() const;
  // 64 lowercase hexadecimal digits; empty when there is none.
  std::string hex() const;
  // The fingerprint of 64 hexadecimal digits (either case); none for any other text.
  static Fingerprint from_hex(std::string_view hex);
  auto operator<=>(const Fingerprint&) const = default;
};

// Files get a fingerprint from one byte up to this size (100 MiB); others never do.
inline constexpr std::int64_t kMaxFingerprinted = 104'857'600;
// Whether a file of `size` bytes gets a fingerprint.
constexpr bool gets_fingerprint(std::int64_t size) { return size >= 1 && size <= kMaxFingerprinted; }

// Path texts packed one after another in large blocks: half a million paths cost their
// bytes, not a heap block each. A text never moves once added. A copy shares the texts
// already added and puts its own in blocks of its own, so the two can grow apart while
// readers of either keep their texts.
class PathStore {
 public:
  PathStore() = default;
  PathStore(const PathStore& other) : blocks_(other.blocks_) {}
  PathStore& operator=(const PathStore& other);
  PathStore(PathStore&& other) noexcept;
  PathStore& operator=(PathStore&& other) noexcept;

  // Copies `text` in; the view stays valid while this store or any copy of it lives.
  std::string_view add(std::string_view text);

 private:
  std::vector<std::shared_ptr<char[]>> blocks_;
  std::size_t last_size_ = 0;  // the last block's size
  std::size_t free_ = 0;       // bytes left at its end; none in a block a copy shares
};

struct Entry {
  // As found by walking below a resolved allowed folder. In Entries the text lives in
  // their PathStore; elsewhere wherever the entry's maker keeps it.
  std::string_view path;
  std::int64_t size = 0;
  core::Time modified{};
  core::Time created = kNoTime;  // kNoTime when the file system gives none
  Fingerprint hash;
};

// The entries of a snapshot, read like a vector. Kept in chunks with their path texts:
// a copy shares both with the original, and a change to the copy copies only the chunk
// it falls in. A fingerprint round thus costs the chunks it touches, not half a million
// entries, and readers of the original never see the change. A copy may also take the
// original's chunks from some position on whole (append_shared), so that files added
// or removed in one place cost that place only: chunks then hold from half of kChunk
// entries to all of it, but for the last. Not safe for one object written and read at
// once; copies may be written and read on any threads.
class Entries {
 public:
  static constexpr std::size_t kChunk = 1024;  // entries a chunk holds at most
  class const_iterator;

  Entries() = default;
  Entries(const Entries&) = default;
  Entries& operator=(const Entries&) = default;
  Entries(Entries&& other) noexcept;
  Entries& operator=(Entries&& other) noexcept;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The entry at `i` < size(); its path lives as long as these entries or a copy.
  const Entry& operator[](std::size_t i) const {
    const Place at = place_of(i);
    return chunks_[at.chunk]->entries[at.slot];
  }
  // The file name of the entry at `i` < size() as fold() gives it, folded when the entry
  // was added; valid while these entries live.
  std::string_view folded_name(std::size_t i) const {
    const Place at = place_of(i);
    return chunks_[at.chunk]->folded_name(at.slot);
  }

  // What searches read of the names of a run of entries, without the entries themselves.
  struct Names {
    std::size_t first = 0;                 // the position of the run's first entry
    std::string_view folded;               // their folded names one after another
    std::span<const std::uint32_t> ends;   // where each name ends in `folded`, one per entry
    std::span<const std::uint64_t> exts;   // each name's extension packed (packed_ext_of())
    std::span<const Entry> entries;        // the entries themselves
  };
  // The runs cover the entries in order, one run per chunk.
  std::size_t runs() const { return chunks_.size(); }
  Names names(std::size_t run) const;
  // The first entry; only when not empty().
  const Entry& front() const { return (*this)[0]; }
  // In order; valid while these entries live and do not grow.
  const_iterator begin() const;
  const_iterator end() const;

  // Appends `entry`, its path text copied into these entries' own store.
  void push_back(const Entry& entry);
  // Appends the entry at `i` of the Entries these were copied from (or of a copy of
  // them): its path text, already in the store they share, is not copied again, nor is
  // its name folded again.
  void push_back_shared(const Entries& from, std::size_t i);
  // Appends the entries [i, end) of `from`, as push_back_shared would: the chunks of
  // `from` that lie wholly within are taken over themselves, but where the last chunk
  // here is under half full, so that every chunk but the last stays at least so.
  void append_shared(const Entries& from, std::size_t i, std::size_t end);
  // Keeps the first `count` <= size() entries; what they share with copies stays shared.
  void truncate(std::size_t count);
  // Gives the entry at `i` < size() the fingerprint; copies shared with other Entries
  // keep theirs.
  void set_hash(std::size_t i, const Fingerprint& hash);

 private:
  // The entries with what searches compare of their names: folded, one after another,
  // and their extensions packed, so that a search over half a million names neither
  // folds nor allocates, nor reads an entry whose name does not match.
  struct Chunk {
    std::array<Entry, kChunk> entries;
    std::array<std::uint32_t, kChunk> name_ends{};  // where each entry's name ends in `names`
    std::array<std::uint64_t, kChunk> exts{};
    std::string names;
    std::string_view folded_name(std::size_t k) const {
      const std::uint32_t from = k == 0 ? 0 : name_ends[k - 1];
      return std::string_view(names).substr(from, name_ends[k] - from);
    }
  };
  // Where an entry is: its chunk, and its slot there.
  struct Place {
    std::size_t chunk;
    std::size_t slot;
  };
  // The place of the entry at `i` < size(). Every chunk but the last holds at least
  // half of kChunk entries, so a stretch of kChunk positions meets at most three.
  Place place_of(std::size_t i) const {
    std::size_t chunk = first_chunk_of_stretch_[i / kChunk];
    while (ends_[chunk] <= i) ++chunk;
    return {chunk, i - start_of(chunk)};
  }
  std::size_t start_of(std::size_t chunk) const { return chunk == 0 ? 0 : ends_[chunk - 1]; }
  std::size_t count_of(std::size_t chunk) const { return ends_[chunk] - start_of(chunk); }
  // The chunk, copied first when another Entries shares it.
  Chunk& writable(std::size_t chunk);
  // Appends `entry` with its path as it is, its folded name left for the caller to add
  // with name_added(); the chunk it went to.
  Chunk& append(const Entry& entry);
  // Marks the end of the folded name just added to `chunk` for the last entry, which
  // gets the packed extension `ext`.
  void name_added(Chunk& chunk, std::uint64_t ext);
  // Adds an empty chunk at the end, for the next entry.
  void open_chunk();
  // Notes the chunk of each stretch of kChunk positions that began since.
  void note_stretches();

  std::vector<std::shared_ptr<Chunk>> chunks_;
  std::vector<std::size_t> ends_;  // the position after each chunk's last entry
  std::vector<std::uint32_t> first_chunk_of_stretch_;  // the chunk of positions n * kChunk
  std::size_t size_ = 0;
  PathStore paths_;
};

class Entries::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using pointer = const Entry*;
  using reference = const Entry&;

  const_iterator() = default;
  reference operator*() const { return entries_->chunks_[chunk_]->entries[slot_]; }
  pointer operator->() const { return &**this; }
  const_iterator& operator++() {
    if (++slot_ == entries_->count_of(chunk_)) {
      ++chunk_;
      slot_ = 0;
    }
    return *this;
  }
  const_iterator operator++(int) {
    const_iterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const const_iterator& other) const { return chunk_ == other.chunk_ && slot_ == other.slot_; }

 private:
  friend class Entries;
  const_iterator(const Entries* entries, std::size_t chunk) : entries_(entries), chunk_(chunk) {}
  const Entries* entries_ = nullptr;
  std::size_t chunk_ = 0;
  std::size_t slot_ = 0;
};

inline Entries::const_iterator Entries::begin() const { return {this, 0}; }
inline Entries::const_iterator Entries::end() const { return {this, chunks_.size()}; }

// Sorts positions in `entries` newest first by modification time, ties in the entries' order.
void newest_first(const Entries& entries, std::vector<std::size_t>& positions);
// The positions of the entries that `keep` takes, sorted so.
template <class Keep>
  requires std::predicate<Keep&, const Entry&>
std::vector<std::size_t> newest_first(const Entries& entries, Keep keep) {
  std::vector<std::size_t> positions;
  std::size_t position = 0;
  for (const Entry& e : entries) {
    if (keep(e)) positions.push_back(position);
    ++position;
  }
  newest_first(entries, positions);
  return positions;
}

struct Event {
  std::string path;
  std::string kind;  // "added", "changed" or "removed"
  core::Time at{};   // the start of the scan that saw it
};

// One consistent state of the index, shared by readers without copying. Never changed
// once published: a new state is a new Snapshot, sharing what did not change.
struct Snapshot {
  Entries entries;  // in walk order
  // Oldest first; never null. Shared with the states fingerprint rounds derive.
  std::shared_ptr<const std::vector<Event>> events = std::make_shared<const std::vector<Event>>();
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
  // The clock, read once at the start of each scan (on the scanning thread) and by
  // fresh(); the system clock when empty.
  std::function<core::Time()> now;
  Timings timings;
  std::size_t max_entries = 500'000;  // files past this many are not indexed
  // Follow changes as the system tells them; false: rescan on the timer alone, as where
  // the system cannot watch.
  bool watch = true;
};

// Yields the current folder list, or nothing when it cannot be had (the scan is skipped).
// Called by run(), on its thread, before each scan.
using FolderSource = std::function<std::optional<std::vector<std::string>>()>;

// What files.search asks; empty texts mean no condition.
struct Query {
  std::string text;    // words to find in names, or in the content of text and Office files
  std::string type;    // a kind name ("document", "images", ...) or an extension
  std::string since;   // lower bound of the modification time: 2024-05-01 or RFC 3339
  std::string before;  // upper bound; a bare date includes that day
};

// How long search() reads file contents unless told otherwise.
inline constexpr std::chrono::seconds kContentBudget{3};

struct Changes;  // the writes of one store transaction; internal
class Watch;     // the system's word on changed folders; internal

// Safe to use from any threads at once: scans and store writes take turns, and readers
// work on the snapshot they took, never blocked by a scan or a fingerprint round.
class Index {
 public:
  // The index folder: the home folder (links not resolved) / ".orvane" / "index". Fails
  // only when the home folder is unknown.
  static core::Result<std::filesystem::path> dir();
  // Creates `folder` (0700) and loads index.db from it. A damaged or unreadable store
  // is set aside and the index starts empty; only creating the folder can fail, with
  // the system's error.
  static core::Result<std::unique_ptr<Index>> open(const std::filesystem::path& folder, Options options = {});
  // Deletes the whole index folder; a missing folder is no error. Fails with dir()'s
  // error or "remove <folder>: <reason>".
  static core::Status remove();

  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Rescans the folders (as given, resolved here), publishes the new state and commits
  // the differences to the store in one transaction. Folders that do not resolve are
  // left out without events. A scan that `ctx` ends before it is done is dropped:
  // nothing changes, and it fails with the context's error. When only the commit fails
  // ("index store: <reason>", or the system's error opening index.db), readers already
  // see the new state and save() or the next scan writes the store whole.
  core::Status scan(const std::vector<std::string>& folders,
                    const core::Context& ctx = core::Context::background());
  // Brings the state up to date. While the system tells of every change below the
  // folders of the last scan, only the folders changed since are read again, and the
  // events are those a scan would log; otherwise rescans when no scan ran yet, the last
  // one is older than `max_age`, it was made for another folder list (order matters),
  // or the watch missed something. scan()'s errors, nothing otherwise.
  core::Status fresh(const std::vector<std::string>& folders, core::Clock::duration max_age);
  // Writes the whole state when an earlier write failed; otherwise the store is current
  // and nothing is written. Fails as scan()'s commit does.
  core::Status save();
  // Fingerprints up to `count` files still without one, pausing after each as the
  // throttle says, and gives how many the new state holds; 0 when `ctx` ended first.
  // Each round goes on where the last one stopped, so files that cannot be read are
  // tried again only after all the others. A fingerprint is kept only where no scan
  // meanwhile saw the file change. Never fails: a store that cannot take the round is
  // written whole later, by save() or the next scan.
  int hash_some(const core::Context& ctx, int count);
  // The background loop, on the calling thread: scans at once, then each turn reads
  // again the folders the system says changed, fingerprints in rounds of 50, saves when
  // a round has nothing to do, and checkpoints the store's log. Rescans every `rescan`
  // only while nothing is watched (the system cannot watch, or ran out of watches).
  // Scan and store errors are left for the next turn. Returns when `ctx` ends.
  void run(const core::Context& ctx, const FolderSource& folders);

  // The current state, never null and never changed afterwards; never copied for the
  // reader.
  std::shared_ptr<const Snapshot> snapshot() const;

  // files.search over the current state: {"files", "total"}, with "contentNotChecked"
  // when `content_budget` ran out before every readable file was read. Fails only on
  // a bad date, with day()'s error.
  core::Result<nlohmann::ordered_json> search(const Query& query,
                                              std::chrono::steady_clock::duration content_budget = kContentBudget) const;
  // files.summary over the current state, with changes since the date when one is
  // given. Fails only on a bad date, with day()'s error.
  core::Result<nlohmann::ordered_json> summary(std::string_view since) const;

 private:
  class Store;
  Index(std::filesystem::path file, Options options);
  // Makes `next` the current state.
  void publish(std::shared_ptr<const Snapshot> next);
  // Under scan_mu_: scan() itself.
  core::Status rescan(const std::vector<std::string>& folders, const core::Context& ctx);
  // Under scan_mu_: whether the watch covers the folders of `folders`.
  bool watching(const std::vector<std::string>& folders) const;
  // Under scan_mu_, while watching(folders): reads again what changed; rescans when the
  // watch missed something.
  core::Status follow(const std::vector<std::string>& folders);
  // The background loop's turn at follow().
  void follow_changes(const FolderSource& folders);
  bool watched();
  // Under scan_mu_: opens index.db when it is not open (it then needs a whole write).
  core::Status ensure_store();
  // Under scan_mu_: writes `changes`, or all of `state` when the store missed a write.
  core::Status sync(const Snapshot& state, const Changes& changes);
  core::Status write_all(const Snapshot& state);
  // Under scan_mu_ (taken here): moves what commits left in the store's log into its
  // main file, on the background loop rather than in a scan.
  void checkpoint();
  core::Time now() const;

  std::filesystem::path file_;
  Options options_;
  std::mutex scan_mu_;             // one scan or store write at a time; taken before mu_
  std::unique_ptr<Store> store_;   // under scan_mu_; null while index.db cannot be opened
  std::unique_ptr<Watch> watch_;   // under scan_mu_; null while nothing is watched
  std::vector<std::string> watch_folders_;  // under scan_mu_: the folder list watched, as given
  std::vector<std::string> watch_roots_;    // under scan_mu_: and as resolved then
  bool resync_ = false;            // under scan_mu_: the store missed a write, rewrite it whole
  std::atomic<std::size_t> hash_cursor_{0};  // where the next fingerprint round starts
  mutable std::mutex mu_;          // guards state_
  std::shared_ptr<const Snapshot> state_;
};

// ---- Document text ----

// The text of a text file (its first 256 KiB, when valid UTF-8) or of a Word, Excel or
// PowerPoint file (its text parts with markup replaced by spaces); empty on any failure.
std::string contents(const std::string& path);

// contents() for many files in a row, reusing its buffers; one thread at a time.
class TextReader {
 public:
  // Reading an Office file stops once `deadline` has passed.
  explicit TextReader(core::SteadyClock::time_point deadline = core::SteadyClock::time_point::max())
      : deadline_(deadline) {}
  // The text as contents() gives it (empty on any failure), valid until the next read;
  // an Office file cut at the deadline gives what was read by then.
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
// The document name versions share: the folded words of the name without its extension
// and version words; the lowered name when no other word is left.
std::string stem(std::string_view path);
// A date bound: none for empty text, an RFC 3339 time, or a date at midnight UTC (the
// next midnight when `upper`); anything else fails with "dates are YYYY-MM-DD".
core::Result<std::optional<core::Time>> day(std::string_view text, bool upper);
// A test on paths for a kind name (plural allowed) or an extension, with or without its
// dot, any case; every path passes an empty type.
std::function<bool(std::string_view)> type_matcher(std::string_view type);
// The extension in lower case without the dot; empty when none.
std::string ext(std::string_view path);
// RFC 3339 in UTC to the second; empty for kNoTime.
std::string stamp(core::Time t);

}  // namespace olink::index
