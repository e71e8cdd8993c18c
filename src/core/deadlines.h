#pragma once
// The program's one timer thread, shared by core::after and the deadlines of
// contexts; not part of the component's interface.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/context.h"
#include "core/tasks.h"

namespace olink::core::detail {

class Deadlines {
 public:
  // Where a due function runs: on the timer thread itself (it must be short and never
  // wait), or on a task thread of its own.
  enum class RunOn { kTimerThread, kTask };

  // The process's instance; its thread starts with the first deadline and lives as
  // long as the process.
  static Deadlines& shared();

  // Runs `fn` once at `when`; gives the id that remove() takes.
  std::uint64_t add(SteadyClock::time_point when, RunOn where, std::function<void()> fn);
  // Drops a pending deadline; true when it was still pending (then `fn` never runs).
  // Once taken to run, nothing happens and false is given.
  bool remove(std::uint64_t id);

 private:
  struct Due {
    RunOn where;
    std::function<void()> fn;
  };
  using Key = std::pair<SteadyClock::time_point, std::uint64_t>;

  Deadlines() = default;
  void loop(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<Key, Due> pending_;  // ordered by time, then by id: earlier additions first on ties
  std::unordered_map<std::uint64_t, SteadyClock::time_point> times_;
  std::uint64_t next_id_ = 1;
  std::uint64_t earliest_changes_ = 0;  // counts new earliest deadlines, so the thread's wait wakes for them
  Tasks tasks_;
  std::jthread thread_;  // started by the first add()
};

}  // namespace olink::core::detail
