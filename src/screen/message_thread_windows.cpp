#include "screen/message_thread_windows.h"

#include <future>

namespace olink::screen {
namespace {

void run(const MessageThread::Hooks& hooks, DWORD& id, std::promise<core::Status>& ready) {
  id = GetCurrentThreadId();
  MSG message;
  // The queue exists from the first look at it: a quit posted right after start is kept.
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  core::Status setup = hooks.setup ? hooks.setup() : core::Status{};
  const bool running = setup.has_value();
  ready.set_value(std::move(setup));
  if (!running) return;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (hooks.on_message) hooks.on_message(message);
  }
  if (hooks.teardown) hooks.teardown();
}

}  // namespace

MessageThread::~MessageThread() { stop(); }

core::Status MessageThread::start(Hooks hooks) {
  std::unique_lock<std::mutex> lock(mu_);
  if (thread_.joinable()) return {};
  std::promise<core::Status> ready;
  std::future<core::Status> ready_future = ready.get_future();
  DWORD id = 0;  // written by the thread before it is ready
  thread_ = std::thread(
      [hooks = std::move(hooks), &id, ready = std::move(ready)]() mutable { run(hooks, id, ready); });
  core::Status started = ready_future.get();
  id_ = id;
  if (!started) {
    std::thread ended = std::move(thread_);
    lock.unlock();
    ended.join();
  }
  return started;
}

void MessageThread::stop() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!thread_.joinable()) return;
  PostThreadMessageW(id_, WM_QUIT, 0, 0);
  std::thread ended = std::move(thread_);
  lock.unlock();
  if (ended.get_id() == std::this_thread::get_id()) {
    ended.detach();
  } else {
    ended.join();
  }
}

}  // namespace olink::screen
