#include "index/store.h"

#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <span>

#include "core/files.h"

namespace olink::index {

namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    // A first scan writes every entry: the checkpoint that copies them into the main
    // file is left to checkpoint() on the background loop, and the pages stay cached
    // until the commit instead of spilling halfway.
    "PRAGMA wal_autocheckpoint=0;"
    "PRAGMA cache_size=-65536;"
    "CREATE TABLE IF NOT EXISTS entries(path TEXT PRIMARY KEY, size INTEGER NOT NULL,"
    " modified INTEGER NOT NULL, created INTEGER NOT NULL, hash TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, path TEXT NOT NULL,"
    " kind TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    // Folder texts byte for byte: they need not be UTF-8, which the JSON list in meta,
    // where older stores keep them, cannot hold.
    "CREATE TABLE IF NOT EXISTS folders(position INTEGER PRIMARY KEY, path BLOB NOT NULL);";

std::int64_t to_ns(core::Time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

core::Time from_ns(std::int64_t ns) {
  return core::Time(std::chrono::duration_cast<core::Clock::duration>(std::chrono::nanoseconds(ns)));
}

// Valid until the statement steps again.
std::string_view column_view(sqlite3_stmt* s, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string_view();
}

std::string column_text(sqlite3_stmt* s, int i) { return std::string(column_view(s, i)); }

std::string column_bytes(sqlite3_stmt* s, int i) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, i));
  return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// The folder list as older stores kept it: one JSON text.
core::Result<std::vector<std::string>> folders_from_json(const std::string& text) {
  auto folders = nlohmann::json::parse(text, nullptr, false);
  if (!folders.is_array()) return core::fail("index store: damaged folder list");
  std::vector<std::string> out;
  for (const auto& folder : folders) {
    if (!folder.is_string()) return core::fail("index store: damaged folder list");
    out.push_back(folder.get<std::string>());
  }
  return out;
}

// Not copied: the text must stay put until the statement is reset.
void bind_text(sqlite3_stmt* s, int i, std::string_view text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// `what` and SQLite's own text for the last failure on `db`.
core::Error failure(sqlite3* db, std::string_view what) {
  return core::Error{core::ErrorCode::kFailed, std::string(what) + ": " + sqlite3_errmsg(db)};
}

core::Error store_failure(sqlite3* db) { return failure(db, "index store"); }

core::Status exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return core::fail(store_failure(db));
  return {};
}

core::Result<Statement> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return core::fail(store_failure(db));
  return Statement(raw);
}

// Runs the query, handing each row to `row`.
template <class Row>
core::Status each_row(sqlite3* db, const char* sql, Row&& row) {
  OLINK_TRY(statement, prepare(db, sql));
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) row(statement.get());
  if (rc != SQLITE_DONE) return core::fail(store_failure(db));
  return {};
}

// Runs the statement once per item, `bind` setting its parameters: one prepared
// statement for many rows.
template <class Items, class Bind>
core::Status each_item(sqlite3* db, const char* sql, const Items& items, Bind&& bind) {
  if (std::empty(items)) return {};
  OLINK_TRY(statement, prepare(db, sql));
  for (const auto& item : items) {
    sqlite3_reset(statement.get());
    bind(statement.get(), item);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) return core::fail(store_failure(db));
  }
  return {};
}

// Rows per step of insert_rows(): a first scan's 100,000 entries in a few thousand steps.
constexpr std::size_t kRowsPerStep = 64;

// "<insert> VALUES(?, ...), ..." for `rows` rows of `columns` values each.
std::string insert_sql(std::string_view insert, int columns, std::size_t rows) {
  std::string row = "(?";
  for (int i = 1; i < columns; ++i) row += ",?";
  row += ')';
  std::string sql = std::string(insert) + " VALUES" + row;
  for (std::size_t i = 1; i < rows; ++i) sql += ',' + row;
  return sql;
}

// Inserts `items` with `insert` (the statement up to VALUES) of `columns` values per row,
// many rows per step; `bind` sets one item's values from the parameter it is given.
// `full`: the statement for full steps, prepared here when empty and kept by the caller
// for the next call.
template <class Items, class Bind>
core::Status insert_rows(sqlite3* db, Statement& full, std::string_view insert, int columns, const Items& items,
                         Bind&& bind) {
  const std::size_t whole = items.size() / kRowsPerStep * kRowsPerStep;
  Statement rest;  // for the rows after the full steps
  for (auto [from, to, rows] : {std::array{std::size_t{0}, whole, kRowsPerStep},
                                std::array{whole, items.size(), items.size() - whole}}) {
    if (from == to) continue;
    Statement& statement = rows == kRowsPerStep ? full : rest;
    if (!statement) {
      OLINK_TRY(prepared, prepare(db, insert_sql(insert, columns, rows).c_str()));
      statement = std::move(prepared);
    }
    for (std::size_t first = from; first < to; first += rows) {
      sqlite3_reset(statement.get());
      for (std::size_t i = 0; i < rows; ++i) bind(statement.get(), static_cast<int>(i) * columns + 1, items[first + i]);
      if (sqlite3_step(statement.get()) != SQLITE_DONE) return core::fail(store_failure(db));
    }
    sqlite3_reset(statement.get());
  }
  return {};
}

// insert_rows() with a statement for full steps of its own.
template <class Items, class Bind>
core::Status insert_rows(sqlite3* db, std::string_view insert, int columns, const Items& items, Bind&& bind) {
  Statement full;
  return insert_rows(db, full, insert, columns, items, bind);
}

// The columns of one entry from parameter `at` on. A fingerprint's text is copied: it
// is made here and gone before the step.
void bind_entry(sqlite3_stmt* s, int at, const Entry* e) {
  bind_text(s, at, e->path);
  sqlite3_bind_int64(s, at + 1, e->size);
  sqlite3_bind_int64(s, at + 2, to_ns(e->modified));
  sqlite3_bind_int64(s, at + 3, to_ns(e->created));
  if (e->hash.empty()) {
    bind_text(s, at + 4, "");
  } else {
    const std::string hex = e->hash.hex();
    sqlite3_bind_text(s, at + 4, hex.data(), static_cast<int>(hex.size()), SQLITE_TRANSIENT);
  }
}

void bind_event(sqlite3_stmt* s, int at, const Event* e) {
  bind_text(s, at, e->path);
  bind_text(s, at + 1, e->kind);
  sqlite3_bind_int64(s, at + 2, to_ns(e->at));
}

}  // namespace

Index::Store::~Store() {
  full_put_.reset();
  sqlite3_close_v2(db_);
}

core::Result<std::unique_ptr<Index::Store>> Index::Store::open(const std::string& file,
                                                               std::chrono::milliseconds busy) {
  // Created owner-only first: SQLite gives its WAL files the database's permissions.
  OLINK_CHECK(core::make_private_file(core::utf8_path(file)));
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<Store> store(new Store(db, busy));
  if (rc != SQLITE_OK) return core::fail(failure(db, "open " + file));
  sqlite3_busy_timeout(db, static_cast<int>(busy.count()));
  // Closing leaves the log as it is: copying a first scan's pages into the main file
  // is checkpoint()'s job on the background loop, not a wait at the end of a run.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  OLINK_CHECK(exec(db, kSchema));
  return store;
}

core::Result<Snapshot> Index::Store::load() {
  auto state = read();
  // Loaded, the entries live in memory; the pages read for them need not stay cached.
  sqlite3_db_release_memory(db_);
  return state;
}

core::Result<Snapshot> Index::Store::read() {
  Snapshot state;
  OLINK_CHECK(each_row(db_, "SELECT path, size, modified, created, hash FROM entries", [&](sqlite3_stmt* s) {
    state.entries.push_back(Entry{column_view(s, 0), sqlite3_column_int64(s, 1), from_ns(sqlite3_column_int64(s, 2)),
                                  from_ns(sqlite3_column_int64(s, 3)), Fingerprint::from_hex(column_view(s, 4))});
  }));
  std::vector<Event> events;
  OLINK_CHECK(each_row(db_, "SELECT path, kind, at FROM events ORDER BY id", [&](sqlite3_stmt* s) {
    events.push_back(Event{column_text(s, 0), column_text(s, 1), from_ns(sqlite3_column_int64(s, 2))});
  }));
  state.events = std::make_shared<const std::vector<Event>>(std::move(events));

  std::optional<std::string> json;
  OLINK_CHECK(each_row(db_, "SELECT value FROM meta WHERE key = 'folders'",
                       [&](sqlite3_stmt* s) { json = column_text(s, 0); }));
  if (json) {
    OLINK_TRY(folders, folders_from_json(*json));
    state.folders = std::move(folders);
    return state;
  }
  OLINK_CHECK(each_row(db_, "SELECT path FROM folders ORDER BY position",
                       [&](sqlite3_stmt* s) { state.folders.push_back(column_bytes(s, 0)); }));
  return state;
}

core::Status Index::Store::apply(const Changes& changes) {
  OLINK_CHECK(begin(changes.replace));
  return finish(changes);
}

core::Status Index::Store::begin(bool replace) {
  OLINK_CHECK(exec(db_, "BEGIN IMMEDIATE"));
  if (!replace) return {};
  auto done = exec(db_, "DELETE FROM entries; DELETE FROM events");
  if (!done) roll_back();
  return done;
}

core::Status Index::Store::put(std::span<const Entry* const> entries) {
  return insert_rows(db_, full_put_, "INSERT OR REPLACE INTO entries(path, size, modified, created, hash)", 5,
                     entries, bind_entry);
}

core::Status Index::Store::finish(const Changes& changes) {
  auto done = write(changes);
  if (!done) {
    roll_back();
    return done;
  }
  // The large cache is for the transaction; the snapshot in memory serves the readers.
  sqlite3_db_release_memory(db_);
  return done;
}

void Index::Store::roll_back() {
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_db_release_memory(db_);
}

void Index::Store::checkpoint() {
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  sqlite3_db_release_memory(db_);
}

core::Status Index::Store::write(const Changes& changes) {
  OLINK_CHECK(each_item(db_, "DELETE FROM entries WHERE path = ?1", changes.drop,
                        [](sqlite3_stmt* s, std::string_view path) { bind_text(s, 1, path); }));
  OLINK_CHECK(put(changes.put));
  if (changes.drop_oldest_events > 0) {
    OLINK_CHECK(each_item(db_, "DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id LIMIT ?1)",
                          std::array{changes.drop_oldest_events}, [](sqlite3_stmt* s, std::size_t count) {
                            sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(count));
                          }));
  }
  OLINK_CHECK(insert_rows(db_, "INSERT INTO events(path, kind, at)", 3, changes.add_events, bind_event));
  if (changes.folders) {
    OLINK_CHECK(exec(db_, "DELETE FROM meta WHERE key = 'folders'; DELETE FROM folders"));
    std::int64_t position = 0;
    OLINK_CHECK(each_item(db_, "INSERT INTO folders(position, path) VALUES(?1, ?2)", *changes.folders,
                          [&](sqlite3_stmt* s, const std::string& folder) {
                            sqlite3_bind_int64(s, 1, position++);
                            sqlite3_bind_blob(s, 2, folder.data(), static_cast<int>(folder.size()), SQLITE_TRANSIENT);
                          }));
  }
  return exec(db_, "COMMIT");
}

// Entries handed over at a time: a chunk's worth, which also fills whole insert steps.
constexpr std::size_t kFillingBatch = Entries::kChunk;

Index::Store::Filling::Filling(Store& store) : store_(store), thread_([this] { run(); }) {}

Index::Store::Filling::~Filling() {
  if (!thread_.joinable()) return;
  stop(true);
  store_.roll_back();
}

void Index::Store::Filling::add(const Entry* entry) {
  added_.push_back(entry);
  if (added_.size() >= kFillingBatch) hand_over();
}

void Index::Store::Filling::hand_over() {
  if (added_.empty()) return;
  {
    std::lock_guard lock(mu_);
    pending_.insert(pending_.end(), added_.begin(), added_.end());
  }
  ready_.notify_one();
  added_.clear();
}

void Index::Store::Filling::stop(bool drop) {
  if (!drop) hand_over();
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped_ = drop;
  }
  ready_.notify_one();
  thread_.join();
}

int Index::Store::Filling::busy(void* self, int) {
  auto* filling = static_cast<Filling*>(self);
  std::unique_lock lock(filling->mu_);
  const auto until = std::min(core::SteadyClock::now() + std::chrono::milliseconds(10), filling->busy_until_);
  filling->ready_.wait_until(lock, until, [&] { return filling->dropped_; });
  return !filling->dropped_ && core::SteadyClock::now() < filling->busy_until_;
}

core::Status Index::Store::Filling::finish(const Changes& rest) {
  stop(false);
  if (!written_) {
    store_.roll_back();
    return written_;
  }
  return store_.finish(rest);
}

void Index::Store::Filling::run() {
  // Waiting for another connection's lock as long as apply() would, unless dropped first.
  busy_until_ = core::SteadyClock::now() + store_.busy_;
  sqlite3_busy_handler(store_.db_, &Filling::busy, this);
  written_ = store_.begin(false);
  sqlite3_busy_timeout(store_.db_, static_cast<int>(store_.busy_.count()));
  std::vector<const Entry*> batch;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return !pending_.empty() || closed_; });
      if (dropped_ || (closed_ && pending_.empty())) return;
      batch.swap(pending_);
    }
    // A batch at a time, so that a dropped scan need not wait for a long queue.
    for (std::size_t from = 0; from < batch.size() && written_; from += kFillingBatch) {
      if (from > 0 && dropped()) return;
      written_ = store_.put(std::span(batch).subspan(from, std::min(kFillingBatch, batch.size() - from)));
    }
    // After a failure the rest is only taken off the queue: the transaction is lost.
    batch.clear();
  }
}

bool Index::Store::Filling::dropped() {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace olink::index
