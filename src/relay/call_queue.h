#pragma once
// Runs the calls of the relay link on threads of their own, a bounded number at once;
// the calls beyond the bound wait their turn in the order they came. A thread whose
// call ended runs the next waiting one.

#include <cstddef>
#include <functional>
#include <memory>

namespace olink::relay {

class CallQueue {
 public:
  explicit CallQueue(std::size_t limit);
  // Calls still waiting are dropped; running ones finish on their own.
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Starts `call` on a thread of its own when fewer than the limit run, else when its
  // turn comes.
  void run(std::function<void()> call);

  struct Shared;  // what the running calls and the owner share

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace olink::relay
