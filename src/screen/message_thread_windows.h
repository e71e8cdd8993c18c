#pragma once
// A thread with its own message queue, for what Windows delivers to the thread that asked
// for it: low-level hooks and hot keys.

#include <windows.h>

#include <functional>
#include <mutex>
#include <thread>

#include "core/error.h"

namespace olink::screen {

class MessageThread {
 public:
  struct Hooks {
    // Runs first on the thread; its error ends the thread and is what start gives.
    std::function<core::Status()> setup;
    std::function<void(const MSG&)> on_message;
    // Runs on the thread once stopped, after a setup that succeeded.
    std::function<void()> teardown;
  };

  MessageThread() = default;
  ~MessageThread();
  MessageThread(const MessageThread&) = delete;
  MessageThread& operator=(const MessageThread&) = delete;

  // Starts unless running; returns once setup is done.
  core::Status start(Hooks hooks);
  // Ends the thread and waits for it, unless called from the thread itself (then it ends
  // after the current message).
  void stop();

 private:
  std::mutex mu_;  // guards the two below, never held while waiting for the thread
  std::thread thread_;
  DWORD id_ = 0;
};

}  // namespace olink::screen
