#include "core/tasks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace olink::core {

namespace {
// An idle thread waits this long for new work before it ends.
constexpr auto kIdleLife = std::chrono::seconds(30);
}  // namespace

struct Tasks::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  int idle = 0;
  bool closing = false;
};

namespace {

void work(std::shared_ptr<Tasks::Shared> shared, std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;
    std::unique_lock<std::mutex> lock(shared->mu);
    ++shared->idle;
    bool woke = shared->cv.wait_for(lock, kIdleLife, [&] { return !shared->queue.empty() || shared->closing; });
    --shared->idle;
    if (!woke || shared->queue.empty()) return;
    task = std::move(shared->queue.front());
    shared->queue.pop_front();
  }
}

}  // namespace

Tasks::Tasks() : shared_(std::make_shared<Shared>()) {}

Tasks::~Tasks() {
  {
    std::lock_guard<std::mutex> guard(shared_->mu);
    shared_->closing = true;
  }
  shared_->cv.notify_all();
}

void Tasks::run(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(shared_->mu);
    // Hand it to an idle thread only when every queued task has one waiting for it.
    if (shared_->idle > static_cast<int>(shared_->queue.size())) {
      shared_->queue.push_back(std::move(task));
      shared_->cv.notify_one();
      return;
    }
  }
  std::thread(work, shared_, std::move(task)).detach();
}

}  // namespace olink::core
