#pragma once
// index.db: the index's SQLite store. Internal to the index component.

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "index/index.h"

namespace olink::index {

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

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
  class Filling;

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
  Store(sqlite3* db, std::chrono::milliseconds busy) : db_(db), busy_(busy) {}
  // load() without letting go of the cache.
  core::Result<Snapshot> read();
  // Starts apply()'s transaction, emptying both tables when `replace`.
  core::Status begin(bool replace);
  // Inserts or replaces the entries, inside the transaction.
  core::Status put(std::span<const Entry* const> entries);
  // The rest of apply() inside its transaction, then the commit; rolls back on failure.
  core::Status finish(const Changes& changes);
  // The writes of apply(), inside its transaction.
  core::Status write(const Changes& changes);
  // Drops the transaction and the cache it filled.
  void roll_back();
  sqlite3* db_;
  std::chrono::milliseconds busy_;  // how long a write waits for another connection's lock
  // put()'s statement for a full step of rows, kept: a scan puts its entries in many
  // calls, and preparing the statement costs as much as a few steps.
  Statement full_put_;
};

// One apply() whose entries come while a scan walks, for a scan that stores every entry
// it finds: a thread of its own writes them in batches as they come, so the walk and the
// store's work overlap. The store is not to be used otherwise while it lives.
class Index::Store::Filling {
 public:
  // Starts the thread, which begins the transaction.
  explicit Filling(Store& store);
  // Rolls back what was written, unless finished.
  ~Filling();
  Filling(const Filling&) = delete;
  Filling& operator=(const Filling&) = delete;

  // Puts `entry`, which must stay where it is, unchanged, until finish().
  void add(const Entry* entry);
  // Waits for the entries added, then writes `rest` (its `put` empty, no `replace`) and
  // commits; all or nothing, as apply() fails.
  core::Status finish(const Changes& rest);

 private:
  void run();
  // The wait for another connection's lock while the transaction begins: a while at a
  // time, ending early once dropped.
  static int busy(void* self, int count);
  bool dropped();
  // Hands the entries added since the last call to the thread.
  void hand_over();
  // Waits for the thread; `drop`: leaving the entries not yet written.
  void stop(bool drop);

  Store& store_;
  std::vector<const Entry*> added_;  // the walk's, not yet handed over
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<const Entry*> pending_;  // under mu_: handed over, not yet written
  bool closed_ = false;                // under mu_: no more to come
  bool dropped_ = false;               // under mu_: nor to write
  core::SteadyClock::time_point busy_until_;  // the thread's: when the wait for the lock ends
  core::Status written_;               // the thread's, read after it ends
  std::thread thread_;
};

}  // namespace olink::index
