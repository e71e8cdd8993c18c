#include "presence/screen_control.h"

#include <thread>

#include "core/text.h"

namespace olink::presence {

bool presses_escape(const screen::Input& input) {
  return input.action == "key" && core::lower(core::trim(input.key)) == "escape";
}

ScreenControl::ScreenControl(EscGate& esc, Actions actions) : esc_(esc), actions_(std::move(actions)) {
  if (!actions_.capture) actions_.capture = [] { return screen::capture(); };
  if (!actions_.perform) actions_.perform = [](const screen::Frame& f, const screen::Input& i) { return screen::perform(f, i); };
  if (!actions_.last_human) actions_.last_human = [] { return screen::Watcher::last_human(); };
}

core::Result<screen::Captured> ScreenControl::capture() { return actions_.capture(); }

core::Status ScreenControl::perform(const screen::Frame& frame, const screen::Input& input) {
  if (!presses_escape(input)) return actions_.perform(frame, input);
  // The assistant's own Escape must reach the focused window, not end its session;
  // the pause lets the key's release arrive before Esc is caught again.
  return esc_.without([&] {
    auto sent = actions_.perform(frame, input);
    std::this_thread::sleep_for(kEscapeSettle);
    return sent;
  });
}

core::Time ScreenControl::last_human() { return actions_.last_human(); }

}  // namespace olink::presence
