#pragma once
// The desktop's presence: what the person sees of the assistant's work and how they
// stop it. For now the Esc gate: Esc is held (taken from every other program) only
// while the assistant works in a control session and for a short while after.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/error.h"
#include "core/timer.h"

namespace olink::presence {

struct EscGateOptions {
  std::function<void()> hold;     // starts catching Esc; may be empty
  std::function<void()> release;  // stops catching Esc; may be empty
  // After every hold or release the gate makes, so the display can show whether Esc
  // stops the assistant. May be empty.
  std::function<void()> changed;
  // How long Esc stays held after work ends; 20 seconds when zero or negative.
  core::SteadyClock::duration after{};
  core::Scheduler schedule;  // core::after when empty; tests fire timers by hand
};

// Decides when Esc is held. Every method may be called from any thread; the three
// callbacks are never called with the gate's lock held, so they may call back into it
// (held() while redrawing). A release timer that fires after new work began does
// nothing.
class EscGate {
 public:
  static constexpr std::chrono::seconds kDefaultAfter{20};

  explicit EscGate(EscGateOptions options);
  ~EscGate();  // cancels a pending release
  EscGate(const EscGate&) = delete;
  EscGate& operator=(const EscGate&) = delete;

  // A call starts work: any pending release is cancelled; in a session Esc is held.
  void begin(bool in_session);
  // A call's work ends: when none is left at work and Esc is held, the release is
  // scheduled.
  void end();
  // A control session starts or is renewed: Esc is held; when no call is at work, the
  // release is scheduled.
  void started();
  // The control session ended: Esc is released at once.
  void stopped();
  // Whether Esc is held.
  bool held() const;
  // Runs `action` with Esc let go (the assistant sending Esc must not end its own
  // session), then holds it again if it should still be held; gives the action's
  // result. `changed` is not told of this short gap.
  core::Status without(const std::function<core::Status()>& action);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with pending timers, which hold it weakly
};

}  // namespace olink::presence
