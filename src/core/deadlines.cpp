#include "core/deadlines.h"

#include <vector>

namespace olink::core::detail {

Deadlines& Deadlines::shared() {
  // Never destroyed: detached work may still schedule while the process exits.
  static Deadlines* instance = new Deadlines();
  return *instance;
}

std::uint64_t Deadlines::add(SteadyClock::time_point when, RunOn where, std::function<void()> fn) {
  std::uint64_t id;
  bool earliest;
  {
    std::lock_guard<std::mutex> guard(mu_);
    id = next_id_++;
    auto placed = pending_.emplace(Key{when, id}, Due{where, std::move(fn)}).first;
    times_.emplace(id, when);
    earliest = placed == pending_.begin();
    if (earliest) ++earliest_changes_;
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
  }
  if (earliest) cv_.notify_one();
  return id;
}

bool Deadlines::remove(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(mu_);
  auto found = times_.find(id);
  if (found == times_.end()) return false;
  pending_.erase(Key{found->second, id});
  times_.erase(found);
  return true;
}

void Deadlines::loop(std::stop_token stop) {
  std::vector<Due> due;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop.stop_requested()) {
    if (pending_.empty()) {
      cv_.wait(lock, stop, [this] { return !pending_.empty(); });
      continue;
    }
    const SteadyClock::time_point next = pending_.begin()->first.first;
    if (SteadyClock::now() < next) {
      // Until `next`, or sooner when an earlier deadline arrives: look again either way.
      const std::uint64_t seen = earliest_changes_;
      cv_.wait_until(lock, stop, next, [&] { return earliest_changes_ != seen; });
      continue;
    }
    for (auto it = pending_.begin(); it != pending_.end() && it->first.first <= SteadyClock::now();) {
      times_.erase(it->first.second);
      due.push_back(std::move(it->second));
      it = pending_.erase(it);
    }
    lock.unlock();
    for (Due& item : due) {
      if (item.where == RunOn::kTask) {
        tasks_.run(std::move(item.fn));
      } else {
        item.fn();
      }
    }
    due.clear();
    lock.lock();
  }
}

}  // namespace olink::core::detail
