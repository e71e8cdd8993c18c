#pragma once
// index.db: the index's SQLite store. Internal to the index component.

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "index/index.h"

namespace olink::index {

// The writes of one transaction; what it points at must outlive apply().
struct Changes {
  bool replace = false;                 // empty both tables first
  std::vector<const Entry*> put;        // inserted or replaced
  std::vector<std::string_view> drop;   // entries deleted by path
  std::size_t drop_oldest_events = 0;   // trimmed from the front of the log
  std::vector<const Event*> add_events; // appended, oldest first
  const std::vector<std::string>* folders = nullptr;  // stored when given
};

class Index::Store {
 public:
  // Opens or creates the database and its tables; fails on a file that is no database.
  static core::Result<std::unique_ptr<Store>> open(const std::string& file, std::chrono::milliseconds busy);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Everything stored, events oldest first; "index store: <reason>" when it cannot be
  // read whole.
  core::Result<Snapshot> load();
  // All the changes in one transaction: all of them or none; "index store: <reason>"
  // otherwise.
  core::Status apply(const Changes& changes);
  // Copies what commits left in the write-ahead log into the main file, as far as no
  // reader holds it back. Commits do not do it themselves, so that a scan does not wait
  // for it; a failure leaves it for the next time.
  void checkpoint();

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  // load() without letting go of the cache.
  core::Result<Snapshot> read();
  // The writes of apply(), inside its transaction.
  core::Status write(const Changes& changes);
  sqlite3* db_;
};

}  // namespace olink::index
