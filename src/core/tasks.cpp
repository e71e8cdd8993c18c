#include "core/tasks.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace olink::core {

namespace {

// An idle thread waits this long for new work before it ends.
constexpr auto kIdleLife = std::chrono::seconds(30);

// An idle thread waits on a slot of its own, so that a task wakes exactly the thread it
// is handed to: the one idle last, whose stack and caches are still warm, instead of
// whichever thread the system picks from one shared queue.
struct Slot {
  std::condition_variable cv;
  std::function<void()> task;  // under Tasks::Shared::mu, as the rest
};

}  // namespace

struct Tasks::Shared {
  std::mutex mu;
  // The thread idle last at the back. Shared, so that a slot stays whole while the
  // thread that handed it a task wakes it, whatever its own thread does meanwhile.
  std::vector<std::shared_ptr<Slot>> idle;
  bool closing = false;
  std::function<void()> on_start;  // set once, before any thread
};

namespace {

// The next task handed to the thread waiting on `slot`; none once it stayed idle for
// kIdleLife or the owner went, and then it has left the idle list.
std::function<void()> next(Tasks::Shared& shared, const std::shared_ptr<Slot>& slot) {
  std::unique_lock<std::mutex> lock(shared.mu);
  if (shared.closing) return nullptr;
  shared.idle.push_back(slot);
  slot->cv.wait_for(lock, kIdleLife, [&] { return slot->task || shared.closing; });
  // A task handed over took the slot off the list; any other way out leaves it there.
  if (slot->task) return std::exchange(slot->task, nullptr);
  std::erase(shared.idle, slot);
  return nullptr;
}

void work(std::shared_ptr<Tasks::Shared> shared, std::function<void()> task) {
  if (shared->on_start) shared->on_start();
  const auto slot = std::make_shared<Slot>();
  while (task) {
    task();
    // What the task holds goes as it ends, not when the next one comes.
    task = nullptr;
    task = next(*shared, slot);
  }
}

}  // namespace

Tasks::Tasks(std::function<void()> on_start) : shared_(std::make_shared<Shared>()) {
  shared_->on_start = std::move(on_start);
}

Tasks::~Tasks() {
  std::lock_guard<std::mutex> guard(shared_->mu);
  shared_->closing = true;
  for (const auto& slot : shared_->idle) slot->cv.notify_one();
}

void Tasks::run(std::function<void()> task) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> guard(shared_->mu);
    if (!shared_->idle.empty()) {
      slot = std::move(shared_->idle.back());
      shared_->idle.pop_back();
      slot->task = std::move(task);
    }
  }
  // Woken outside the lock, the thread does not wait at once for the lock it needs.
  if (slot) {
    slot->cv.notify_one();
    return;
  }
  std::thread(work, shared_, std::move(task)).detach();
}

}  // namespace olink::core
