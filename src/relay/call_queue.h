#pragma once
// Runs the calls of the relay link on threads of their own, in the order they came: as
// many at once as the machine has processors to keep busy, and more while calls wait on
// something (a question to the person, a slow disk), up to a bound. The calls beyond
// wait their turn. A thread whose call ended runs the next waiting one.

#include <cstddef>
#include <functional>
#include <memory>

namespace olink::relay {

class CallQueue {
 public:
  // At most `limit` calls at once; `busy` of them at once while none waits on something
  // (none: one per processor).
  explicit CallQueue(std::size_t limit, std::size_t busy = 0);
  // Calls still waiting are dropped; running ones finish on their own.
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Starts `call` on a thread of its own when there is room, else when its turn comes.
  void run(std::function<void()> call);

  struct Shared;  // what the running calls and the owner share

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace olink::relay
