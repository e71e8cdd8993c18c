#include "index/index.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/files.h"
#include "core/text.h"
#include "index/regular_file.h"
#include "index/store.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace olink::index {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEvents = 50'000;
constexpr std::chrono::seconds kEventAge{7'776'000};  // 90 days
constexpr std::int64_t kMaxHashed = 104'857'600;     // 100 MiB
constexpr std::string_view kSkipped[] = {"node_modules", "$recycle.bin", "system volume information", "__pycache__"};

core::Time time_of(const struct statx_timestamp& t) {
  return core::Time(std::chrono::duration_cast<core::Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                      std::chrono::nanoseconds(t.tv_nsec)));
}

bool fingerprinted(std::int64_t size) { return size >= 1 && size <= kMaxHashed; }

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

bool skipped_folder(std::string_view name) {
  if (name.starts_with('.')) return true;
  std::string lowered = core::lower(name);
  return std::find(std::begin(kSkipped), std::end(kSkipped), lowered) != std::end(kSkipped);
}

constexpr unsigned kStatMask = STATX_BASIC_STATS | STATX_BTIME;

// Depth first, names in byte order, links and special files left out, silently past
// anything unreadable, up to the entry cap, until the context ends. Items are looked at
// relative to their open folder, which spares the kernel walking every full path again.
class Walk {
 public:
  // `roots`: all the roots of this scan. However they nest, each file is taken once: a
  // walk that comes upon another root leaves it to that root's own walk.
  Walk(Snapshot& out, std::size_t cap, const std::vector<std::string>& roots, const core::Context& ctx)
      : out_(out.entries), paths_(*out.paths), cap_(cap), roots_(roots), ctx_(ctx) {}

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
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kStatMask, &st) != 0) return;
    if (S_ISDIR(st.stx_mode)) {
      enter(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), path, 0);
    } else {
      add(st, path);
    }
  }

 private:
  // Folders deeper than this are looked at by full path: a deep tree keeps at most this
  // many folders open, however deep it goes.
  static constexpr int kOpenDepth = 32;

  // Walks the folder open as `fd`, closing it.
  void enter(int fd, const std::string& path, int depth) {
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    const std::vector<std::string> names = platform::names_in(dir);
    int at = ::dirfd(dir);
    if (depth >= kOpenDepth) {
      ::closedir(dir);
      dir = nullptr;
      at = AT_FDCWD;
    }
    for (const auto& name : names) {
      if (out_.size() >= cap_ || stopped()) break;
      std::string full = platform::join(path, name);
      if (full.size() >= PATH_MAX) continue;  // no tool could open it by its path
      if (is_root(full)) continue;
      const char* item = at == AT_FDCWD ? full.c_str() : name.c_str();
      struct statx st {};
      if (::statx(at, item, AT_SYMLINK_NOFOLLOW, kStatMask, &st) != 0) continue;
      if (S_ISDIR(st.stx_mode)) {
        if (skipped_folder(name)) continue;
        enter(::openat(at, item, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), full, depth + 1);
      } else {
        add(st, full);
      }
    }
    if (dir) ::closedir(dir);
  }

  void add(const struct statx& st, std::string_view path) {
    if (!S_ISREG(st.stx_mode) || out_.size() >= cap_) return;
    out_.push_back(Entry{paths_.add(path), static_cast<std::int64_t>(st.stx_size), time_of(st.stx_mtime),
                         (st.stx_mask & STATX_BTIME) ? time_of(st.stx_btime) : kNoTime, {}});
  }

  bool is_root(const std::string& path) const {
    return std::find(roots_.begin(), roots_.end(), path) != roots_.end();
  }

  std::vector<Entry>& out_;
  PathStore& paths_;
  std::size_t cap_;
  const std::vector<std::string>& roots_;
  std::vector<std::string> walked_;
  const core::Context& ctx_;
  bool stopped_ = false;
};

// Drops events older than 90 days from the front, then keeps the newest 50,000.
// Gives how many were dropped from the front of `events`.
std::size_t trim(std::vector<Event>& events, core::Time now) {
  std::size_t old = 0;
  while (old < events.size() && now - events[old].at > kEventAge) ++old;
  std::size_t rest = events.size() - old;
  std::size_t dropped = old + (rest > kMaxEvents ? rest - kMaxEvents : 0);
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(dropped));
  return dropped;
}

bool same_entry(const Entry& a, const Entry& b) {
  return a.size == b.size && a.modified == b.modified && a.created == b.created && a.hash == b.hash;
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

}  // namespace

std::string_view PathStore::add(std::string_view text) {
  constexpr std::size_t kBlock = 64 * 1024;
  if (blocks_.empty() || text.size() > free_) {
    std::size_t size = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    last_size_ = free_ = size;
  }
  // The last block is always the one with room; its used part ends where the free part starts.
  char* at = blocks_.back().get() + (last_size_ - free_);
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  free_ -= text.size();
  return {at, text.size()};
}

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
  auto data = platform::data_dir();
  if (!data) return core::fail(data.error());
  return *data / "index";
}

core::Result<std::unique_ptr<Index>> Index::open(const fs::path& folder, Options options) {
  if (auto made = core::make_private_dir(folder); !made) return core::fail(made.error());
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
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((file + suffix).c_str());
    store = Store::open(file, index->options_.timings.store_busy);
  }
  if (store) index->store_ = std::move(*store);
  if (loaded) index->state_ = std::make_shared<const Snapshot>(std::move(*loaded));
  return index;
}

core::Status Index::remove() {
  auto folder = dir();
  if (!folder) return core::fail(folder.error());
  std::error_code ec;
  fs::remove_all(*folder, ec);
  if (ec) return core::fail(core::system_error(ec.value(), "remove", folder->string()));
  return {};
}

std::shared_ptr<const Snapshot> Index::snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

core::Status Index::ensure_store() {
  if (store_) return {};
  auto store = Store::open(file_.string(), options_.timings.store_busy);
  if (!store) return core::fail(store.error());
  store_ = std::move(*store);
  resync_ = true;
  return {};
}

core::Status Index::write_all(const Snapshot& state) {
  Changes changes{.replace = true, .folders = &state.folders};
  for (const auto& e : state.entries) changes.put.push_back(&e);
  for (const auto& e : state.events) changes.add_events.push_back(&e);
  return store_->apply(changes);
}

core::Status Index::commit_scan(const Snapshot& old_state, const Snapshot& new_state, std::size_t dropped_events) {
  core::Status done = ensure_store();
  if (done && resync_) {
    done = write_all(new_state);
  } else if (done) {
    Changes changes{.folders = &new_state.folders};
    std::unordered_map<std::string_view, const Entry*> old;
    old.reserve(old_state.entries.size());
    for (const auto& e : old_state.entries) old.emplace(e.path, &e);
    for (const auto& e : new_state.entries) {
      auto it = old.find(e.path);
      if (it == old.end() || !same_entry(*it->second, e)) changes.put.push_back(&e);
      if (it != old.end()) old.erase(it);
    }
    for (const auto& [path, entry] : old) changes.drop.emplace_back(path);
    // The log as stored is old + new, trimmed from the front by `dropped_events`.
    std::size_t added = new_state.events.size() + dropped_events - old_state.events.size();
    std::size_t dropped_new = dropped_events > old_state.events.size() ? dropped_events - old_state.events.size() : 0;
    changes.drop_oldest_events = dropped_events - dropped_new;
    for (std::size_t i = new_state.events.size() - (added - dropped_new); i < new_state.events.size(); ++i) {
      changes.add_events.push_back(&new_state.events[i]);
    }
    done = store_->apply(changes);
  }
  resync_ = !done;
  return done;
}

core::Status Index::scan(const std::vector<std::string>& folders, const core::Context& ctx) {
  std::lock_guard scan_lock(scan_mu_);
  const core::Time at = now();
  const std::vector<std::string> current = roots(folders);
  const std::shared_ptr<const Snapshot> old = snapshot();
  const std::vector<std::string> known = roots(old->folders);
  const bool baseline = old->scanned != kNoTime || !old->entries.empty();

  auto next = std::make_shared<Snapshot>();
  next->entries.reserve(old->entries.size());  // the usual case: about as many files as last time
  Walk walk(*next, options_.max_entries, current, ctx);
  for (const auto& root : current) walk.root(root);
  // Half a walk would read as files removed: drop it whole.
  if (walk.stopped()) return core::fail(*ctx.err());

  std::unordered_map<std::string_view, const Entry*> before;
  before.reserve(old->entries.size());
  for (const auto& e : old->entries) before.emplace(e.path, &e);
  std::vector<Event> events;
  for (auto& e : next->entries) {
    auto it = before.find(e.path);
    if (it != before.end()) {
      if (it->second->size == e.size && it->second->modified == e.modified) {
        e.hash = it->second->hash;
      } else {
        events.push_back(Event{std::string(e.path), "changed", at});
      }
      before.erase(it);
    } else if (baseline && under_any(e.path, known)) {
      events.push_back(Event{std::string(e.path), "added", at});
    }
  }
  // What is left in `before` is gone; walk the old list for a stable order.
  for (const auto& e : old->entries) {
    if (before.contains(e.path) && under_any(e.path, current)) {
      events.push_back(Event{std::string(e.path), "removed", at});
    }
  }

  next->events = old->events;
  next->events.insert(next->events.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
  std::size_t dropped = trim(next->events, at);
  next->folders = folders;
  next->scanned = at;

  {
    std::lock_guard lock(mu_);
    state_ = next;
  }
  return commit_scan(*old, *next, dropped);
}

core::Status Index::fresh(const std::vector<std::string>& folders, core::Clock::duration max_age) {
  auto state = snapshot();
  bool stale = state->scanned == kNoTime || now() - state->scanned > max_age || state->folders != folders;
  if (!stale) return {};
  return scan(folders);
}

core::Status Index::save() {
  std::lock_guard scan_lock(scan_mu_);
  if (auto done = ensure_store(); !done) return done;
  if (!resync_) return {};
  auto done = write_all(*snapshot());
  resync_ = !done;
  return done;
}

int Index::hash_some(const core::Context& ctx, int count) {
  // Held to the end: the entries' paths live in it.
  const std::shared_ptr<const Snapshot> state = snapshot();
  const std::vector<Entry>& entries = state->entries;
  // The files due, from where the last round stopped, once round at most.
  std::vector<std::size_t> todo;
  const std::size_t start = entries.empty() ? 0 : hash_cursor_ % entries.size();
  for (std::size_t step = 0; step < entries.size() && static_cast<int>(todo.size()) < count; ++step) {
    std::size_t i = (start + step) % entries.size();
    if (entries[i].hash.empty() && fingerprinted(entries[i].size)) todo.push_back(i);
  }
  if (!todo.empty()) hash_cursor_ = todo.back() + 1;
  std::unordered_map<std::string_view, std::pair<const Entry*, Fingerprint>> found;
  for (std::size_t i : todo) {
    const Entry& e = entries[i];
    if (ctx.done()) {
      hash_cursor_ = i;  // not tried: the next round starts with it
      break;
    }
    auto hash = hash_file(std::string(e.path), e.size);
    if (!hash) continue;
    found.emplace(e.path, std::make_pair(&e, *hash));
    if (auto rate = options_.timings.throttle_bytes_per_ms; rate > 0) {
      if (!ctx.sleep_for(std::chrono::milliseconds(e.size / rate))) {
        hash_cursor_ = i + 1;
        break;
      }
    }
  }
  if (found.empty()) return 0;

  // Stored only where a scan meanwhile kept the same file, under scan_mu_ so the store
  // and the memory agree.
  std::lock_guard scan_lock(scan_mu_);
  auto next = std::make_shared<Snapshot>(*snapshot());
  Changes changes;
  for (auto& e : next->entries) {
    auto it = found.find(e.path);
    if (it == found.end()) continue;
    const Entry& seen = *it->second.first;
    if (e.size != seen.size || e.modified != seen.modified || !e.hash.empty()) continue;
    e.hash = it->second.second;
    changes.put.push_back(&e);
  }
  if (changes.put.empty()) return 0;
  {
    std::lock_guard lock(mu_);
    state_ = next;
  }
  core::Status done = ensure_store();
  if (done && !resync_) done = store_->apply(changes);
  if (!done) resync_ = true;
  return static_cast<int>(changes.put.size());
}

void Index::run(const core::Context& ctx, const FolderSource& folders) {
  const Timings& t = options_.timings;
  auto rescan = [&] {
    if (auto list = folders()) (void)scan(*list, ctx);
  };
  rescan();
  auto tick = core::SteadyClock::now() + t.rescan;
  while (!ctx.done()) {
    std::chrono::milliseconds wait = t.busy_wait;
    if (hash_some(ctx, 50) == 0) {
      (void)save();
      wait = t.idle_wait;
    }
    auto start = core::SteadyClock::now();
    auto until = std::min(start + wait, tick);
    if (!ctx.sleep_for(until - start)) break;
    if (core::SteadyClock::now() >= tick) {
      while (tick <= core::SteadyClock::now()) tick += t.rescan;
      rescan();
    }
  }
  (void)save();
}

}  // namespace olink::index
