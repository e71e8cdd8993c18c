#pragma once
// A thread for blocking reads and writes that another thread may have to end.

#include <windows.h>

#include <functional>

#include "core/system_windows.h"

namespace olink::platform {

// A thread whose handle can be waited on (together with a program's, say), and whose
// blocking read or write can be cancelled.
class IoThread {
 public:
  explicit IoThread(std::function<void()> job) : job_(std::move(job)) {
    handle_ = core::Handle(CreateThread(nullptr, 0, &IoThread::run, this, 0, nullptr));
  }
  ~IoThread() { finish(); }
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;
  bool started() const { return handle_.valid(); }
  HANDLE handle() const { return handle_.get(); }
  // Cancels what it waits for until it ends: a program outside our reach may hold the
  // other end of its pipe for ever.
  void finish() {
    while (handle_.valid() && WaitForSingleObject(handle_.get(), 100) == WAIT_TIMEOUT) {
      CancelSynchronousIo(handle_.get());
    }
    handle_ = core::Handle();
  }

 private:
  static DWORD WINAPI run(void* self) {
    static_cast<IoThread*>(self)->job_();
    return 0;
  }
  std::function<void()> job_;
  core::Handle handle_;
};

}  // namespace olink::platform
