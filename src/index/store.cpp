#include "index/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace olink::index {

namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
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

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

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

void bind_text(sqlite3_stmt* s, int i, std::string_view text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

Index::Store::~Store() { sqlite3_close_v2(db_); }

core::Error Index::Store::error(std::string_view what) const {
  return core::Error{core::ErrorCode::kFailed, std::string(what) + ": " + sqlite3_errmsg(db_)};
}

core::Status Index::Store::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return core::fail(error("index store"));
  return {};
}

core::Result<std::unique_ptr<Index::Store>> Index::Store::open(const std::string& file,
                                                               std::chrono::milliseconds busy) {
  // Created owner-only first: SQLite gives its WAL files the database's permissions.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return core::fail(core::system_error(errno, "open", file));
  ::close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<Store> store(new Store(db));
  if (rc != SQLITE_OK) return core::fail(store->error("open " + file));
  sqlite3_busy_timeout(db, static_cast<int>(busy.count()));
  if (auto done = store->exec(kSchema); !done) return core::fail(done.error());
  return store;
}

core::Result<Snapshot> Index::Store::load() {
  Snapshot state;
  sqlite3_stmt* raw = nullptr;
  auto prepare = [&](const char* sql) -> core::Result<Statement> {
    if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) return core::fail(error("index store"));
    return Statement(raw);
  };
  auto finish = [&](int rc) -> core::Status {
    if (rc != SQLITE_DONE) return core::fail(error("index store"));
    return {};
  };

  auto count = prepare("SELECT count(*) FROM entries");
  if (!count) return core::fail(count.error());
  if (sqlite3_step(count->get()) != SQLITE_ROW) return core::fail(error("index store"));
  state.entries.reserve(static_cast<std::size_t>(sqlite3_column_int64(count->get(), 0)));

  auto entries = prepare("SELECT path, size, modified, created, hash FROM entries");
  if (!entries) return core::fail(entries.error());
  int rc;
  while ((rc = sqlite3_step(entries->get())) == SQLITE_ROW) {
    sqlite3_stmt* s = entries->get();
    state.entries.push_back(Entry{state.paths->add(column_view(s, 0)), sqlite3_column_int64(s, 1),
                                  from_ns(sqlite3_column_int64(s, 2)), from_ns(sqlite3_column_int64(s, 3)),
                                  Fingerprint::from_hex(column_view(s, 4))});
  }
  if (auto done = finish(rc); !done) return core::fail(done.error());

  auto events = prepare("SELECT path, kind, at FROM events ORDER BY id");
  if (!events) return core::fail(events.error());
  while ((rc = sqlite3_step(events->get())) == SQLITE_ROW) {
    sqlite3_stmt* s = events->get();
    state.events.push_back(Event{column_text(s, 0), column_text(s, 1), from_ns(sqlite3_column_int64(s, 2))});
  }
  if (auto done = finish(rc); !done) return core::fail(done.error());

  auto meta = prepare("SELECT value FROM meta WHERE key = 'folders'");
  if (!meta) return core::fail(meta.error());
  rc = sqlite3_step(meta->get());
  if (rc == SQLITE_ROW) {
    auto folders = folders_from_json(column_text(meta->get(), 0));
    if (!folders) return core::fail(folders.error());
    state.folders = std::move(*folders);
    return state;
  }
  if (auto done = finish(rc); !done) return core::fail(done.error());

  auto folders = prepare("SELECT path FROM folders ORDER BY position");
  if (!folders) return core::fail(folders.error());
  while ((rc = sqlite3_step(folders->get())) == SQLITE_ROW) state.folders.push_back(column_bytes(folders->get(), 0));
  if (auto done = finish(rc); !done) return core::fail(done.error());
  return state;
}

core::Status Index::Store::apply(const Changes& changes) {
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
  auto run = [&]() -> core::Status {
    auto step = [&](const char* sql, auto&& bind) -> core::Status {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) return core::fail(error("index store"));
      Statement s(raw);
      bind(s.get());
      if (sqlite3_step(s.get()) != SQLITE_DONE) return core::fail(error("index store"));
      return {};
    };
    // One prepared statement reused for many rows.
    auto each = [&](const char* sql, const auto& items, auto&& bind) -> core::Status {
      if (items.empty()) return {};
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) return core::fail(error("index store"));
      Statement s(raw);
      for (const auto& item : items) {
        sqlite3_reset(s.get());
        bind(s.get(), item);
        if (sqlite3_step(s.get()) != SQLITE_DONE) return core::fail(error("index store"));
      }
      return {};
    };
    auto none = [](sqlite3_stmt*) {};
    if (changes.replace) {
      if (auto done = step("DELETE FROM entries", none); !done) return done;
      if (auto done = step("DELETE FROM events", none); !done) return done;
    }
    if (auto done = each("DELETE FROM entries WHERE path = ?1", changes.drop,
                         [](sqlite3_stmt* s, const std::string& path) { bind_text(s, 1, path); });
        !done) {
      return done;
    }
    if (auto done = each("INSERT OR REPLACE INTO entries(path, size, modified, created, hash) VALUES(?1, ?2, ?3, ?4, ?5)",
                         changes.put,
                         [](sqlite3_stmt* s, const Entry* e) {
                           bind_text(s, 1, e->path);
                           sqlite3_bind_int64(s, 2, e->size);
                           sqlite3_bind_int64(s, 3, to_ns(e->modified));
                           sqlite3_bind_int64(s, 4, to_ns(e->created));
                           bind_text(s, 5, e->hash.hex());
                         });
        !done) {
      return done;
    }
    if (changes.drop_oldest_events > 0) {
      auto done = step("DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id LIMIT ?1)",
                       [&](sqlite3_stmt* s) {
                         sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(changes.drop_oldest_events));
                       });
      if (!done) return done;
    }
    if (auto done = each("INSERT INTO events(path, kind, at) VALUES(?1, ?2, ?3)", changes.add_events,
                         [](sqlite3_stmt* s, const Event* e) {
                           bind_text(s, 1, e->path);
                           bind_text(s, 2, e->kind);
                           sqlite3_bind_int64(s, 3, to_ns(e->at));
                         });
        !done) {
      return done;
    }
    if (changes.folders) {
      if (auto done = step("DELETE FROM meta WHERE key = 'folders'", none); !done) return done;
      if (auto done = step("DELETE FROM folders", none); !done) return done;
      std::int64_t position = 0;
      auto done = each("INSERT INTO folders(position, path) VALUES(?1, ?2)", *changes.folders,
                       [&](sqlite3_stmt* s, const std::string& folder) {
                         sqlite3_bind_int64(s, 1, position++);
                         sqlite3_bind_blob(s, 2, folder.data(), static_cast<int>(folder.size()), SQLITE_TRANSIENT);
                       });
      if (!done) return done;
    }
    return exec("COMMIT");
  };
  auto done = run();
  if (!done) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return done;
}

}  // namespace olink::index
