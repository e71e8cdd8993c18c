#include "index/index.h"

#include <openssl/evp.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>

#include "core/files.h"
#include "core/text.h"
#include "index/item.h"
#include "index/regular_file.h"
#include "index/store.h"
#include "index/watch.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace olink::index {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEvents = 50'000;
constexpr std::chrono::seconds kEventAge{7'776'000};  // 90 days
constexpr std::string_view kSkipped[] = {"node_modules", "$recycle.bin", "system volume information", "__pycache__"};

// The allowed folders that resolve, in order.
std::vector<std::string> roots(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  for (const auto& folder : folders) {
    if (auto real = platform::resolve(folder)) out.push_back(std::move(*real));
  }
  return out;
}

bool under_any(std::string_view path, const std::vector<std::string>& roots) {
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return platform::within_folder(r, path); });
}

// Whether `path` lies below `folder`, both as a walk spells them (clean, from the same
// roots), so a comparison of texts tells.
bool below(std::string_view folder, std::string_view path) {
  if (!path.starts_with(folder) || path.size() == folder.size()) return false;
  return folder.ends_with(platform::kSeparator) || path[folder.size()] == platform::kSeparator;
}

// The root whose walk takes `path`: the innermost one holding it (a walk leaves a root
// it comes upon to that root's own walk); none when no root holds it.
const std::string* owning_root(std::string_view path, const std::vector<std::string>& roots) {
  const std::string* owner = nullptr;
  for (const auto& root : roots) {
    if ((path == root || below(root, path)) && (!owner || root.size() > owner->size())) owner = &root;
  }
  return owner;
}

bool skipped_folder(std::string_view name) {
  if (name.starts_with('.')) return true;
  std::string lowered = core::lower(name);
  return std::find(std::begin(kSkipped), std::end(kSkipped), lowered) != std::end(kSkipped);
}

// What to name a walked item by relative to the folder it is looked at in.
const std::string& named(const platform::FolderItem& item) {
  return item.at == platform::kNoFolder ? item.path : item.name;
}

// The folder open to list its names, the last name not followed; kNone when it cannot be.
platform::Native open_listing(platform::Native at, const std::string& name) {
  auto folder = platform::open_folder_at(at, name, platform::kListNames);
  return folder ? folder->release() : platform::kNone;
}

// Depth first, names in byte order, links and special files left out, silently past
// anything unreadable, up to the entry cap, until the context ends. Items are looked at
// relative to their open folder, which spares the kernel walking every full path again.
class Walk {
 public:
  // `roots`: all the roots of this scan. However they nest, each file is taken once: a
  // walk that comes upon another root leaves it to that root's own walk.
  // `watch`, when given, is told of every folder before it is listed; `found`, when
  // given, of every entry added to `out`, where it stays.
  Walk(Entries& out, std::size_t cap, const std::vector<std::string>& roots, const core::Context& ctx,
       Watch* watch = nullptr, std::function<void(const Entry*)> found = {})
      : out_(out), cap_(cap), roots_(roots), ctx_(ctx), watch_(watch), found_(std::move(found)) {}

  // Whether the context ended before the walk was done.
  bool stopped() {
    if (!stopped_) stopped_ = ctx_.done();
    return stopped_;
  }

  void root(const std::string& path) {
    if (stopped()) return;
    // The same folder listed twice is walked once.
    if (std::find(walked_.begin(), walked_.end(), path) != walked_.end()) return;
    walked_.push_back(path);
    auto item = look_item(platform::kNoFolder, path);
    if (!item) return;
    if (item->kind == platform::Kind::kFolder) {
      enter(open_listing(platform::kNoFolder, path), path, 0);
    } else {
      add(*item, path);
      unwatched_ = true;  // a file allowed by itself: its folder is not watched
    }
  }

  // The files directly in the folder at `path`, for a folder whose items changed.
  void items_of(const std::string& path) {
    if (!reachable(path)) return;
    auto folder = platform::open_folder(path, platform::kListNames);
    if (!folder) return;
    platform::visit_folder(folder->release(), path, 0, [&](const platform::FolderItem& item) {
      if (out_.size() >= cap_ || stopped()) return false;
      if (item.path.size() >= kPathLimit || is_root(item.path)) return true;
      auto found = look_item(item.at, named(item));
      if (found && found->kind != platform::Kind::kFolder) add(*found, item.path);
      return true;
    });
  }

  // Everything below the folder at `path`, for a folder that came or went (then nothing).
  void tree(const std::string& path) {
    if (is_root(path) || !reachable(path)) return;
    auto folder = platform::open_folder(path, platform::kListNames);
    if (folder) enter(folder->release(), path, 1);
  }

  // Whether a walk of the roots could see nothing at all, or only part of them: then no
  // watch can keep its result current.
  bool unwatched() const { return unwatched_ || out_.size() >= cap_; }

 private:
  // Whether the walk of the roots enters the folder at `path`: one of them, or below one
  // through folders that are not left out.
  bool reachable(const std::string& path) const {
    const std::string* owner = owning_root(path, roots_);
    if (!owner) return false;
    if (path.size() >= kPathLimit) return false;
    auto rest = platform::relative(*owner, path);
    if (!rest) return false;
    if (*rest == ".") return true;
    for (std::string_view left = *rest; !left.empty();) {
      const std::size_t end = std::min(left.find(platform::kSeparator), left.size());
      if (skipped_folder(left.substr(0, end))) return false;
      left.remove_prefix(std::min(end + 1, left.size()));
    }
    return true;
  }

  void enter(platform::Native fd, const std::string& path, int depth) {
    if (watch_ && fd != platform::kNone) watch_->add(path, is_root(path));
    platform::visit_folder(fd, path, depth, [&](const platform::FolderItem& item) {
      if (out_.size() >= cap_ || stopped()) return false;
      if (item.path.size() >= kPathLimit) return true;  // no tool could open it by its path
      if (is_root(item.path)) return true;
      auto found = look_item(item.at, named(item));
      if (!found) return true;
      if (found->kind == platform::Kind::kFolder) {
        if (!skipped_folder(item.name)) enter(open_listing(item.at, named(item)), item.path, depth + 1);
      } else {
        add(*found, item.path);
      }
      return true;
    });
  }

  void add(const Item& item, std::string_view path) {
    if (item.kind != platform::Kind::kFile || out_.size() >= cap_) return;
    out_.push_back(Entry{path, item.size, item.modified, item.created, {}});
    if (found_) found_(&out_[out_.size() - 1]);
  }

  bool is_root(const std::string& path) const {
    return std::find(roots_.begin(), roots_.end(), path) != roots_.end();
  }

  Entries& out_;
  std::size_t cap_;
  const std::vector<std::string>& roots_;
  std::vector<std::string> walked_;
  const core::Context& ctx_;
  Watch* watch_;
  std::function<void(const Entry*)> found_;
  bool stopped_ = false;
  bool unwatched_ = false;
};

// What trim() dropped and kept of the log.
struct Trimmed {
  std::size_t stored_dropped = 0;  // events the store holds, dropped from the front
  std::size_t first_new = 0;       // where the events the store lacks begin in the log
};

// Drops events older than 90 days from the front of `log`, then keeps the newest 50,000.
// The first `stored` events of `log` are those the store already holds.
Trimmed trim(std::vector<Event>& log, std::size_t stored, core::Time now) {
  std::size_t old = 0;
  while (old < log.size() && now - log[old].at > kEventAge) ++old;
  std::size_t rest = log.size() - old;
  std::size_t dropped = old + (rest > kMaxEvents ? rest - kMaxEvents : 0);
  log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(dropped));
  const std::size_t stored_dropped = std::min(dropped, stored);
  return {.stored_dropped = stored_dropped, .first_new = stored - stored_dropped};
}

bool same_entry(const Entry& a, const Entry& b) {
  return a.size == b.size && a.modified == b.modified && a.created == b.created && a.hash == b.hash;
}

// Which changes a scan records as events.
struct Scope {
  core::Time at;                             // the start of the scan
  bool baseline;                             // something came before: new files are additions
  const std::vector<std::string>& known;     // the roots of the last scan: files new there are added
  const std::vector<std::string>& current;   // the roots walked now: files gone there are removed
};

// How a walk differs from the snapshot before it.
struct Diff {
  std::vector<Event> events;  // in the order found
  Changes changes;            // the entries to store and to delete; events are added later
};

// Compares the walked entries with the last snapshot's in one pass over each: unchanged
// files keep their fingerprints, and the events and the store's changes come out together.
Diff compare(const Snapshot& old, Entries& walked, const Scope& scope) {
  std::unordered_map<std::string_view, const Entry*> before;
  before.reserve(old.entries.size());
  for (const auto& e : old.entries) before.emplace(e.path, &e);
  Diff diff;
  for (std::size_t i = 0; i < walked.size(); ++i) {
    const std::string_view path = walked[i].path;
    auto it = before.find(path);
    if (it == before.end()) {
      if (scope.baseline && under_any(path, scope.known)) diff.events.push_back(Event{std::string(path), "added", scope.at});
      diff.changes.put.push_back(&walked[i]);
      continue;
    }
    const Entry& was = *it->second;
    before.erase(it);
    if (was.size == walked[i].size && was.modified == walked[i].modified) {
      walked.set_hash(i, was.hash);
    } else {
      diff.events.push_back(Event{std::string(path), "changed", scope.at});
    }
    // Read after set_hash(), which may have given the entry a chunk of its own.
    if (!same_entry(was, walked[i])) diff.changes.put.push_back(&walked[i]);
  }
  // What is left in `before` is gone; walk the old list for a stable order.
  for (const auto& e : old.entries) {
    if (!before.contains(e.path)) continue;
    if (under_any(e.path, scope.current)) diff.events.push_back(Event{std::string(e.path), "removed", scope.at});
    diff.changes.drop.push_back(e.path);
  }
  return diff;
}

// Appends what `diff` found to the log `next` takes over from `old`, trims it, and tells
// the store which events to add and drop.
void log_events(Snapshot& next, const Snapshot& old, Diff& diff, core::Time at) {
  auto log = std::make_shared<std::vector<Event>>(*old.events);
  log->insert(log->end(), std::make_move_iterator(diff.events.begin()), std::make_move_iterator(diff.events.end()));
  const Trimmed trimmed = trim(*log, old.events->size(), at);
  diff.changes.drop_oldest_events = trimmed.stored_dropped;
  for (std::size_t i = trimmed.first_new; i < log->size(); ++i) diff.changes.add_events.push_back(&(*log)[i]);
  next.events = std::move(log);
  diff.changes.folders = &next.folders;
}

// Below one root, paths in the order a walk finds them: names in byte order and a
// folder's items right after its name, which is byte order with the separator below
// every other byte.
bool walk_before(std::string_view a, std::string_view b) {
  auto [at_a, at_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (at_a == a.end()) return at_b != b.end();
  if (at_b == b.end()) return false;
  auto key = [](char c) { return c == platform::kSeparator ? 0 : static_cast<unsigned char>(c) + 1; };
  return key(*at_a) < key(*at_b);
}

struct WalkOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return walk_before(a, b); }
};

// Paths of several roots in the order of a walk of all of them: root by root as listed.
class ScanOrder {
 public:
  explicit ScanOrder(const std::vector<std::string>& roots) : roots_(roots) {}
  bool operator()(std::string_view a, std::string_view b) const {
    const std::size_t root_a = rank(a);
    const std::size_t root_b = rank(b);
    return root_a != root_b ? root_a < root_b : walk_before(a, b);
  }
  // Whether both are taken by the walk of one root.
  bool same_walk(std::string_view a, std::string_view b) const { return rank(a) == rank(b); }

 private:
  std::size_t rank(std::string_view path) const {
    const std::string* owner = owning_root(path, roots_);
    return owner ? static_cast<std::size_t>(owner - roots_.data()) : roots_.size();
  }
  const std::vector<std::string>& roots_;
};

// The folders a watch saw change, as parts of the tree to read again: no part inside
// another, so no file is read twice.
class Regions {
 public:
  Regions(const Changed& changed, const std::vector<std::string>& roots) : roots_(roots) {
    // An allowed folder is its own walk's whatever happens to it within another.
    for (const auto& tree : changed.trees) {
      if (std::find(roots.begin(), roots.end(), tree) == roots.end()) trees_.insert(tree);
    }
    // Sorted so, a tree's insides follow it: drop those a tree before them holds.
    for (auto it = trees_.begin(); it != trees_.end();) {
      auto next = std::next(it);
      while (next != trees_.end() && below(*it, *next)) next = trees_.erase(next);
      it = next;
    }
    for (const auto& folder : changed.items_of) {
      if (!tree_holding(folder)) items_of_.insert(folder);
    }
  }

  const std::set<std::string, WalkOrder>& trees() const { return trees_; }
  const std::set<std::string, std::less<>>& items_of() const { return items_of_; }

  // The stretches of `entries`, in walk order, that can hold files of the parts, sorted
  // and apart: each entry of the parts is then asked of once, in its order, and no other
  // is. The entries below a folder in its root's walk come in one row, found by halving;
  // so do those of each subfolder, which a folder whose own files changed passes over.
  std::vector<std::pair<std::size_t, std::size_t>> stretches(const Entries& entries, const ScanOrder& order) const {
    // The first position in [from, to) whose path `ahead` no longer takes.
    const auto position_where = [&](std::size_t from, std::size_t to, auto&& ahead) {
      while (from < to) {
        const std::size_t middle = from + (to - from) / 2;
        if (ahead(entries[middle].path)) from = middle + 1; else to = middle;
      }
      return from;
    };
    const auto row_below = [&](const std::string& folder) {
      const std::size_t first =
          position_where(0, entries.size(), [&](std::string_view path) { return order(path, folder); });
      const std::size_t end = position_where(first, entries.size(), [&](std::string_view path) {
        return below(folder, path) && order.same_walk(path, folder);
      });
      return std::pair(first, end);
    };
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (const auto& tree : trees_) {
      if (auto row = row_below(tree); row.first < row.second) found.push_back(row);
    }
    for (const auto& folder : items_of_) {
      const auto [first, end] = row_below(folder);
      for (std::size_t i = first; i < end;) {
        const std::string_view path = entries[i].path;
        if (platform::folder_of(path) == folder) {
          std::size_t k = i + 1;
          while (k < end && platform::folder_of(entries[k].path) == folder) ++k;
          found.emplace_back(i, k);
          i = k;
          continue;
        }
        const std::string subfolder(path.substr(0, path.find(platform::kSeparator, folder.size() + 1)));
        // At least past this entry, whatever the texts.
        i = std::max(i + 1, position_where(i, end, [&](std::string_view p) { return below(subfolder, p); }));
      }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::pair<std::size_t, std::size_t>> apart;
    for (const auto& stretch : found) {
      if (!apart.empty() && stretch.first <= apart.back().second) {
        apart.back().second = std::max(apart.back().second, stretch.second);
      } else {
        apart.push_back(stretch);
      }
    }
    return apart;
  }

  // Whether a file at `path` lies in one of the parts: the tree holding it is walked
  // for it, not left to an allowed folder between the two. Asked of every entry in walk
  // order, where the files of one folder come in a row: the answer for a folder is kept.
  bool holds(std::string_view path) {
    const std::string_view parent = platform::folder_of(path);
    if (parent != last_parent_) {
      last_parent_ = parent;
      parent_held_ = items_of_.contains(parent) || held_by_tree(parent);
    }
    return parent_held_;
  }

 private:
  // Whether files in `folder` are the walk of a tree holding it.
  bool held_by_tree(std::string_view folder) const {
    const std::string* tree = tree_holding(folder);
    if (!tree) return false;
    const std::string* owner = owning_root(folder, roots_);
    return owner && below(*owner, *tree);
  }

  // The tree that is `path` or holds it. In walk order the paths below a tree follow it
  // directly, so only the nearest tree up to `path` can be the one.
  const std::string* tree_holding(std::string_view path) const {
    auto it = trees_.upper_bound(path);
    if (it == trees_.begin()) return nullptr;
    --it;
    return *it == path || below(*it, path) ? &*it : nullptr;
  }

  const std::vector<std::string>& roots_;
  std::set<std::string, WalkOrder> trees_;
  std::set<std::string, std::less<>> items_of_;
  std::string_view last_parent_;
  bool parent_held_ = false;
};

// A fingerprint found for the entry at `position`.
struct Hashed {
  std::size_t position;
  Fingerprint hash;
};

// Where the files fingerprinted in `seen` are in `now`, a later state: only where a scan
// meanwhile kept the file as it was and gave it no fingerprint.
std::vector<Hashed> still_due(const Snapshot& seen, const Snapshot& now, const std::vector<Hashed>& hashed) {
  std::unordered_map<std::string_view, const Hashed*> by_path;
  for (const auto& h : hashed) by_path.emplace(seen.entries[h.position].path, &h);
  std::vector<Hashed> out;
  std::size_t position = 0;
  for (const auto& e : now.entries) {
    auto it = by_path.find(e.path);
    if (it != by_path.end()) {
      const Entry& was = seen.entries[it->second->position];
      if (e.size == was.size && e.modified == was.modified && e.hash.empty()) out.push_back({position, it->second->hash});
    }
    ++position;
  }
  return out;
}

// The fingerprint of the file as the scan recorded it, `size` bytes; none when it cannot
// be read or no longer has that size (it changed, and the next scan records it anew).
std::optional<Fingerprint> hash_file(const std::string& path, std::int64_t size) {
  auto file = RegularFile::open(path);
  if (!file || file->size() != size) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 16);
  for (std::int64_t left = size; left > 0;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, std::ssize(buffer)));
    auto got = file->read(std::span(buffer.data(), want));
    if (!got || *got == 0) return std::nullopt;  // a read error, or the file shrank
    EVP_DigestUpdate(md.get(), buffer.data(), *got);
    left -= static_cast<std::int64_t>(*got);
  }
  Fingerprint hash;
  EVP_DigestFinal_ex(md.get(), hash.bytes.data(), nullptr);
  return hash;
}

// Fingerprints up to `count` files of `entries` still without one, going on from `cursor`
// and leaving it where the next round should start; pauses `throttle` bytes per millisecond.
std::vector<Hashed> fingerprint(const Entries& entries, std::atomic<std::size_t>& cursor, std::int64_t throttle,
                                const core::Context& ctx, int count) {
  // The files due, from where the last round stopped, once round at most.
  std::vector<std::size_t> todo;
  const std::size_t start = entries.empty() ? 0 : cursor % entries.size();
  for (std::size_t step = 0; step < entries.size() && std::ssize(todo) < count; ++step) {
    std::size_t i = (start + step) % entries.size();
    if (entries[i].hash.empty() && gets_fingerprint(entries[i].size)) todo.push_back(i);
  }
  if (!todo.empty()) cursor = todo.back() + 1;
  std::vector<Hashed> hashed;
  for (std::size_t i : todo) {
    const Entry& e = entries[i];
    if (ctx.done()) {
      cursor = i;  // not tried: the next round starts with it
      break;
    }
    auto hash = hash_file(std::string(e.path), e.size);
    if (!hash) continue;
    hashed.push_back({i, *hash});
    if (throttle > 0) {
      if (!ctx.sleep_for(std::chrono::milliseconds(e.size / throttle))) {
        cursor = i + 1;
        break;
      }
    }
  }
  return hashed;
}

}  // namespace

bool Fingerprint::empty() const { return *this == Fingerprint{}; }

std::string Fingerprint::hex() const {
  if (empty()) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

Fingerprint Fingerprint::from_hex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Fingerprint out;
  if (hex.size() != 2 * out.bytes.size()) return {};
  for (std::size_t i = 0; i < out.bytes.size(); ++i) {
    int high = digit(hex[2 * i]);
    int low = digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return {};
    out.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

Index::Index(fs::path file, Options options)
    : file_(std::move(file)), options_(std::move(options)), state_(std::make_shared<const Snapshot>()) {}

Index::~Index() = default;

core::Time Index::now() const { return options_.now ? options_.now() : core::Clock::now(); }

core::Result<fs::path> Index::dir() {
  OLINK_TRY(data, platform::data_dir());
  return data / "index";
}

core::Result<std::unique_ptr<Index>> Index::open(const fs::path& folder, Options options) {
  OLINK_CHECK(core::make_private_dir(folder));
  std::unique_ptr<Index> index(new Index(folder / "index.db", std::move(options)));
  const std::string file = index->file_.string();
  auto store = Store::open(file, index->options_.timings.store_busy);
  std::optional<Snapshot> loaded;
  if (store) {
    if (auto state = (*store)->load()) loaded = std::move(*state);
  }
  if (!loaded) {
    // A store that cannot be read is worth nothing: start afresh, the next scan refills it.
    store = {};
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code ignored;
      fs::remove(core::utf8_path(file + suffix), ignored);
    }
    store = Store::open(file, index->options_.timings.store_busy);
  }
  if (store) index->store_ = std::move(*store);
  if (loaded) index->state_ = std::make_shared<const Snapshot>(std::move(*loaded));
  return index;
}

core::Status Index::remove() {
  OLINK_TRY(folder, dir());
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return core::fail(core::system_error(ec.value(), "remove", folder.string()));
  return {};
}

std::shared_ptr<const Snapshot> Index::snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

void Index::publish(std::shared_ptr<const Snapshot> next) {
  std::lock_guard lock(mu_);
  // Swapped out, the old state is let go after the lock readers take, not under it.
  state_.swap(next);
}

core::Status Index::ensure_store() {
  if (store_) return {};
  OLINK_TRY(store, Store::open(file_.string(), options_.timings.store_busy));
  store_ = std::move(store);
  resync_ = true;
  return {};
}

core::Status Index::write_all(const Snapshot& state) {
  Changes changes{.replace = true, .folders = &state.folders};
  for (const auto& e : state.entries) changes.put.push_back(&e);
  for (const auto& e : *state.events) changes.add_events.push_back(&e);
  return store_->apply(changes);
}

core::Status Index::sync(const Snapshot& state, const Changes& changes) {
  core::Status done = ensure_store();
  if (done) done = resync_ ? write_all(state) : store_->apply(changes);
  resync_ = !done;
  return done;
}

core::Status Index::scan(const std::vector<std::string>& folders, const core::Context& ctx) {
  std::lock_guard scan_lock(scan_mu_);
  return rescan(folders, ctx);
}

core::Status Index::rescan(const std::vector<std::string>& folders, const core::Context& ctx) {
  const core::Time at = now();
  const std::vector<std::string> current = roots(folders);
  const std::shared_ptr<const Snapshot> old = snapshot();
  const std::vector<std::string> known = roots(old->folders);

  // Watching starts before the walk lists a folder, so what changes meanwhile is seen.
  std::unique_ptr<Watch> watch = options_.watch ? Watch::start() : nullptr;
  auto next = std::make_shared<Snapshot>();
  // After an empty state the scan stores every entry it finds, in walk order: the store
  // takes them while the walk goes on, in the transaction that then commits the rest.
  std::optional<Store::Filling> filling;
  if (store_ && !resync_ && old->entries.empty()) filling.emplace(*store_);
  std::function<void(const Entry*)> found;
  if (filling) found = [&](const Entry* e) { filling->add(e); };
  Walk walk(next->entries, options_.max_entries, current, ctx, watch.get(), std::move(found));
  for (const auto& root : current) walk.root(root);
  // Half a walk would read as files removed: drop it whole (a filling rolls back).
  if (walk.stopped()) return core::fail(*ctx.err());
  // Out of watches, every look would find changes lost and walk again: better the timer.
  if (walk.unwatched() || (watch && watch->out_of_watches())) watch.reset();
  watch_ = std::move(watch);
  watch_folders_ = folders;
  watch_roots_ = current;

  const bool baseline = old->scanned != kNoTime || !old->entries.empty();
  Diff diff = compare(*old, next->entries, Scope{at, baseline, known, current});
  next->folders = folders;
  next->scanned = at;
  log_events(*next, *old, diff, at);

  publish(next);
  if (!filling) return sync(*next, diff.changes);
  diff.changes.put.clear();  // every walked entry, already written
  const core::Status done = filling->finish(diff.changes);
  resync_ = !done;
  return done;
}

bool Index::watching(const std::vector<std::string>& folders) const { return watch_ && watch_folders_ == folders; }

core::Status Index::follow(const std::vector<std::string>& folders) {
  const Changed changed = watch_->take();
  const std::vector<std::string> current = roots(folders);
  const std::shared_ptr<const Snapshot> old = snapshot();
  // Only a walk can tell what went by unseen, where an allowed folder leads now, or
  // which files the entry cap leaves out.
  if (changed.lost || current != watch_roots_ || old->entries.size() >= options_.max_entries) {
    return rescan(folders, core::Context::background());
  }
  const core::Time at = now();
  auto next = std::make_shared<Snapshot>(*old);
  next->scanned = at;
  if (changed.empty()) {
    publish(next);
    return {};
  }

  // The changed parts read again, in the order a full walk would find their files.
  Regions regions(changed, current);
  Entries found;
  const core::Context whole = core::Context::background();  // half a part would read as files removed
  Walk walk(found, options_.max_entries, current, whole, watch_.get());
  for (const auto& tree : regions.trees()) walk.tree(tree);
  for (const auto& folder : regions.items_of()) walk.items_of(folder);
  const ScanOrder order(current);
  std::vector<std::size_t> sorted(found.size());
  std::iota(sorted.begin(), sorted.end(), std::size_t{0});
  std::sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return order(found[a].path, found[b].path); });
  Entries walked;
  for (std::size_t i : sorted) walked.push_back(found[i]);

  // What the parts held before, compared with what they hold now as a scan compares.
  Snapshot held;
  std::vector<std::size_t> held_at;  // their positions, in order
  for (const auto& [first, end] : regions.stretches(old->entries, order)) {
    for (std::size_t i = first; i < end; ++i) {
      if (!regions.holds(old->entries[i].path)) continue;
      held_at.push_back(i);
      held.entries.push_back(old->entries[i]);
    }
  }
  Diff diff = compare(held, walked, Scope{at, true, current, current});

  // The rest stays as it was; the parts go back in at their places, found by halving
  // (the old entries are in walk order) rather than by comparing every path.
  std::vector<std::size_t> places;
  for (const Entry& e : walked) {
    std::size_t low = 0, high = old->entries.size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (order(old->entries[middle].path, e.path)) low = middle + 1; else high = middle;
    }
    places.push_back(low);
  }
  // Before the first change and after the last the entries stay shared with the old
  // state, but for the chunks the changes fall in.
  std::size_t first = places.empty() ? old->entries.size() : places.front();
  if (!held_at.empty()) first = std::min(first, held_at.front());
  next->entries.truncate(first);
  std::size_t w = 0;
  auto next_held = held_at.begin();
  for (std::size_t i = first;;) {
    std::size_t change = old->entries.size();
    if (w < walked.size()) change = std::min(change, places[w]);
    if (next_held != held_at.end()) change = std::min(change, *next_held);
    next->entries.append_shared(old->entries, i, change);
    i = change;
    for (; w < walked.size() && places[w] == i; ++w) next->entries.push_back(walked[w]);
    if (next_held != held_at.end() && *next_held == i) {
      ++next_held;
      ++i;
    } else if (i == old->entries.size()) {
      break;
    }
  }
  if (next->entries.size() > options_.max_entries) return rescan(folders, core::Context::background());

  log_events(*next, *old, diff, at);
  publish(next);
  return sync(*next, diff.changes);
}

core::Status Index::fresh(const std::vector<std::string>& folders, core::Clock::duration max_age) {
  std::lock_guard scan_lock(scan_mu_);
  if (watching(folders)) return follow(folders);
  auto state = snapshot();
  bool stale = state->scanned == kNoTime || now() - state->scanned > max_age || state->folders != folders;
  if (!stale) return {};
  return rescan(folders, core::Context::background());
}

core::Status Index::save() {
  std::lock_guard scan_lock(scan_mu_);
  OLINK_CHECK(ensure_store());
  if (!resync_) return {};
  return sync(*snapshot(), {});
}

int Index::hash_some(const core::Context& ctx, int count) {
  // Held to the end: the entries' paths live in it.
  const std::shared_ptr<const Snapshot> seen = snapshot();
  const std::vector<Hashed> hashed =
      fingerprint(seen->entries, hash_cursor_, options_.timings.throttle_bytes_per_ms, ctx, count);
  if (hashed.empty()) return 0;

  // Stored under scan_mu_ so the store and the memory agree.
  std::lock_guard scan_lock(scan_mu_);
  const std::shared_ptr<const Snapshot> current = snapshot();
  // Shares the entries, their paths and the log: only the chunks set below are copied.
  auto next = std::make_shared<Snapshot>(*current);
  Changes changes;
  for (const auto& [position, hash] : current == seen ? hashed : still_due(*seen, *current, hashed)) {
    next->entries.set_hash(position, hash);
    changes.put.push_back(&next->entries[position]);
  }
  if (changes.put.empty()) return 0;
  publish(next);
  // A store that missed a write is rewritten whole by save() or the next scan, not here.
  if (ensure_store() && !resync_) (void)sync(*next, changes);
  return static_cast<int>(changes.put.size());
}

void Index::checkpoint() {
  std::lock_guard scan_lock(scan_mu_);
  if (store_) store_->checkpoint();
}

void Index::run(const core::Context& ctx, const FolderSource& folders) {
  const Timings& t = options_.timings;
  auto rescan_all = [&] {
    if (auto list = folders()) (void)scan(*list, ctx);
  };
  rescan_all();
  auto tick = core::SteadyClock::now() + t.rescan;
  while (!ctx.done()) {
    std::chrono::milliseconds wait = t.busy_wait;
    follow_changes(folders);
    if (hash_some(ctx, 50) == 0) {
      (void)save();
      wait = t.idle_wait;
    }
    checkpoint();
    auto start = core::SteadyClock::now();
    auto until = std::min(start + wait, tick);
    if (!ctx.sleep_for(until - start)) break;
    if (core::SteadyClock::now() >= tick) {
      while (tick <= core::SteadyClock::now()) tick += t.rescan;
      // Only while nothing is watched: a watch tells every change as it comes.
      if (!watched()) rescan_all();
    }
  }
  (void)save();
}

void Index::follow_changes(const FolderSource& folders) {
  if (!watched()) return;
  auto list = folders();
  if (!list) return;
  std::lock_guard scan_lock(scan_mu_);
  if (watching(*list)) (void)follow(*list);
}

bool Index::watched() {
  std::lock_guard scan_lock(scan_mu_);
  return watch_ != nullptr;
}

}  // namespace olink::index
