#include <array>

#include "screen/xlib_linux.h"

namespace olink::screen {
namespace {

// Caps Lock and Num Lock change the modifier state, so the key is grabbed with each.
constexpr std::array<unsigned, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

core::Status grab(Connection& connection, KeyCode& escape) {
  Display* display = connection.get();
  escape = XKeysymToKeycode(display, XK_Escape);
  if (escape == 0) return core::fail("cannot hold the Esc key (the keyboard has no Esc key)");
  for (unsigned mask : kLockVariants) {
    XGrabKey(display, escape, mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  }
  if (connection.sync()) return {};
  // The connection closes with the failure, which drops any grab that succeeded.
  if (connection.error() == BadAccess) return core::fail("cannot hold the Esc key (another program holds it)");
  return core::fail(connection.failure("cannot hold the Esc key", "XGrabKey"));
}

void ungrab(Connection& connection, KeyCode escape) {
  Display* display = connection.get();
  for (unsigned mask : kLockVariants) XUngrabKey(display, escape, mask, DefaultRootWindow(display));
  connection.sync();
}

}  // namespace

struct EscKey::Impl {
  std::function<void()> on_pressed;
  EventThread thread;
};

EscKey::EscKey(std::function<void()> on_pressed) : impl_(std::make_unique<Impl>()) {
  impl_->on_pressed = std::move(on_pressed);
}

EscKey::~EscKey() = default;

core::Status EscKey::hold() {
  auto escape = std::make_shared<KeyCode>(0);
  return impl_->thread.start("no screen to hold the Esc key on",
                             {.setup = [escape](Connection& connection) { return grab(connection, *escape); },
                              .on_event =
                                  [escape, on_pressed = impl_->on_pressed](Connection&, XEvent& event) {
                                    if (event.type == KeyPress && event.xkey.keycode == *escape && on_pressed)
                                      on_pressed();
                                  },
                              .teardown = [escape](Connection& connection) { ungrab(connection, *escape); }});
}

void EscKey::release() { impl_->thread.stop(); }

}  // namespace olink::screen
