#pragma once
// The screen as the policy engine uses it, from the desktop: screenshots and input as
// the screen component does them, except that the assistant's own Escape is let
// through the Esc gate instead of ending its session.

#include <chrono>
#include <functional>

#include "policy/policy.h"
#include "presence/presence.h"
#include "screen/screen.h"

namespace olink::presence {

// Whether the input is the key Escape (spaces and letter case aside).
bool presses_escape(const screen::Input& input);

class ScreenControl final : public policy::Screen {
 public:
  static constexpr std::chrono::milliseconds kEscapeSettle{150};

  // The screen component's own when empty; tests replace them.
  struct Actions {
    std::function<core::Result<screen::Captured>()> capture;
    std::function<core::Status(const screen::Frame&, const screen::Input&)> perform;
    std::function<core::Time()> last_human;
  };

  // `esc` must outlive this object.
  explicit ScreenControl(EscGate& esc, Actions actions = {});

  core::Result<screen::Captured> capture() override;
  core::Status perform(const screen::Frame& frame, const screen::Input& input) override;
  core::Time last_human() override;

 private:
  EscGate& esc_;
  Actions actions_;
};

}  // namespace olink::presence
