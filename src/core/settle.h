#pragma once
// Brings something outside a component (a key grab, a sleep inhibitor) to the on/off
// state the component wants, with the component's lock released during the calls.

#include <functional>
#include <mutex>

namespace olink::core {

// The calls run one thread at a time, in the order the wanted state changed: calls made
// in parallel could land out of order (a late release after a new hold) and leave the
// outside state other than the wanted one. Guarded by the owner's mutex.
class Settler {
 public:
  // With `lock` held on the owner's mutex, which also guards `wanted`: calls `apply(on)`
  // with the lock released until the last applied state is `wanted`. Returns at once
  // when another thread is applying; that thread applies this change too. `apply` says
  // whether the state took; when it did not, `wanted` returns to the state in force.
  void settle(std::unique_lock<std::mutex>& lock, bool& wanted, const std::function<bool(bool on)>& apply);

 private:
  bool applied_ = false;
  bool applying_ = false;
};

}  // namespace olink::core
