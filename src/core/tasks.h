#pragma once
// Runs each task on a thread of its own at once, reusing threads that finished
// earlier work instead of creating one per task.

#include <functional>
#include <memory>

namespace olink::core {

class Tasks {
 public:
  // `on_start` runs first on every thread made, before its first task.
  explicit Tasks(std::function<void()> on_start = {});
  // Idle threads end; running tasks finish on their own.
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Starts `task` now, on an idle thread or a new one; never waits for other tasks.
  void run(std::function<void()> task);

  struct Shared;  // what the threads and the owner share

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace olink::core
