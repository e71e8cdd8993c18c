#include "core/settle.h"

namespace olink::core {

void Settler::settle(std::unique_lock<std::mutex>& lock, bool& wanted, const std::function<bool(bool on)>& apply) {
  if (applying_) return;
  applying_ = true;
  while (applied_ != wanted) {
    const bool on = wanted;
    lock.unlock();
    const bool took = apply(on);
    lock.lock();
    if (!took) {
      wanted = applied_;
      break;
    }
    applied_ = on;
  }
  applying_ = false;
}

}  // namespace olink::core
