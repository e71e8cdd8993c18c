#pragma once
// Runs the calls of the relay link on threads of their own, a bounded number at once;
// the calls beyond the bound wait their turn in the order they came.

#include <cstddef>
#include <functional>
#include <memory>

#include "core/tasks.h"

namespace olink::relay {

class CallQueue {
 public:
  explicit CallQueue(std::size_t limit);
  // Calls still waiting are dropped; running ones finish on their own.
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Starts `call` now when fewer than the limit run, else when its turn comes.
  void run(std::function<void()> call);

  struct Shared;  // what the running calls and the owner share

 private:
  std::shared_ptr<Shared> shared_;
  core::Tasks tasks_;
};

}  // namespace olink::relay
