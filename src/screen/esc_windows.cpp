#include <string>

#include "core/system_windows.h"
#include "screen/message_thread_windows.h"
#include "screen/screen.h"

namespace olink::screen {
namespace {

constexpr int kHotKeyId = 1;  // one per thread, and the key has a thread of its own

core::Status register_escape() {
  if (RegisterHotKey(nullptr, kHotKeyId, MOD_NOREPEAT, VK_ESCAPE)) return {};
  const DWORD code = GetLastError();
  if (code == ERROR_HOTKEY_ALREADY_REGISTERED) return core::fail("cannot hold the Esc key (another program holds it)");
  return core::fail("cannot hold the Esc key (" + core::windows_error(code, "RegisterHotKey failed").text + ")");
}

}  // namespace

struct EscKey::Impl {
  std::function<void()> on_pressed;
  MessageThread thread;
};

EscKey::EscKey(std::function<void()> on_pressed) : impl_(std::make_unique<Impl>()) {
  impl_->on_pressed = std::move(on_pressed);
}

EscKey::~EscKey() = default;

core::Status EscKey::hold() {
  return impl_->thread.start({.setup = register_escape,
                              .on_message =
                                  [on_pressed = impl_->on_pressed](const MSG& message) {
                                    if (message.message == WM_HOTKEY && message.wParam == kHotKeyId && on_pressed)
                                      on_pressed();
                                  },
                              .teardown = [] { UnregisterHotKey(nullptr, kHotKeyId); }});
}

void EscKey::release() { impl_->thread.stop(); }

}  // namespace olink::screen
