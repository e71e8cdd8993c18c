#pragma once
// Ctrl+C and termination requests, turned into a callback.

#include <functional>
#include <thread>

namespace olink::platform {

// Calls `on_interrupt` on a thread of its own when the process is interrupted or
// asked to terminate, for as long as it lives; the default handling comes back after.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> on_interrupt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
#ifdef _WIN32
  void* wake_ = nullptr;  // an event HANDLE
  void* stop_ = nullptr;
#else
  int pipe_[2] = {-1, -1};
#endif
  std::thread waiter_;
};

}  // namespace olink::platform
