#include <atomic>
#include <chrono>

#include "screen/events_windows.h"
#include "screen/message_thread_windows.h"
#include "screen/screen.h"

namespace olink::screen {
namespace {

// The time of the last human input, nanoseconds since 1970, one per process: the hooks
// write it, the policy reads it.
std::atomic<std::int64_t>& last_human_ns() {
  static std::atomic<std::int64_t> value = 0;
  return value;
}

void seen(bool injected, ULONG_PTR extra_info) {
  if (!is_human_event(injected, extra_info)) return;
  const auto now = core::Clock::now().time_since_epoch();
  last_human_ns() = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

// Every event is passed on: the program never swallows or delays the person's input.
LRESULT CALLBACK mouse_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0) {
    const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    seen((event->flags & LLMHF_INJECTED) != 0, event->dwExtraInfo);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK key_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0) {
    const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    seen((event->flags & LLKHF_INJECTED) != 0, event->dwExtraInfo);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

struct Hooks {
  HHOOK mouse = nullptr;
  HHOOK keyboard = nullptr;
};

}  // namespace

bool is_human_event(bool injected, ULONG_PTR extra_info) { return !injected && extra_info != kInjectionMarker; }

struct Watcher::Impl {
  MessageThread thread;
};

Watcher::Watcher() : impl_(std::make_unique<Impl>()) {}
Watcher::~Watcher() = default;

void Watcher::start() {
  auto hooks = std::make_shared<Hooks>();
  // A hook that cannot be set leaves that kind of input unseen; nobody is told.
  (void)impl_->thread.start({.setup =
                                 [hooks] {
                                   HMODULE self = GetModuleHandleW(nullptr);
                                   hooks->mouse = SetWindowsHookExW(WH_MOUSE_LL, mouse_proc, self, 0);
                                   hooks->keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, key_proc, self, 0);
                                   return core::Status{};
                                 },
                             .teardown =
                                 [hooks] {
                                   if (hooks->mouse) UnhookWindowsHookEx(hooks->mouse);
                                   if (hooks->keyboard) UnhookWindowsHookEx(hooks->keyboard);
                                 }});
}

void Watcher::stop() { impl_->thread.stop(); }

core::Time Watcher::last_human() {
  const std::int64_t ns = last_human_ns();
  return ns == 0 ? core::Time{}
                 : core::Time{std::chrono::duration_cast<core::Clock::duration>(std::chrono::nanoseconds(ns))};
}

}  // namespace olink::screen
