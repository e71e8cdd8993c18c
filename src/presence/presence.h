#pragma once
// The desktop's presence: what the person sees of the assistant's work and how they
// stop it. The Esc gate holds Esc (taken from every other program) only while the
// assistant works in a control session and for a short while after; Presence keeps
// what the orb and the tray show: the work, asks, holds, waits, pauses and sessions.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/timer.h"
#include "core/timetext.h"
#include "session/session.h"
#include "strings/strings.h"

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

namespace olink::presence {

// The desktop's notifications. Every method may be called from any thread; a new
// notification with the id of one still shown replaces it.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual core::Status start() { return {}; }
  virtual void send(const std::string& id, const std::string& title, const std::string& body) = 0;
  virtual void withdraw(const std::string& id) = 0;
  virtual void stop() {}
};

// Passes notifications on only once `inner` started: a desktop without notifications
// costs the person nothing but them. A failed start is written to the activity log
// (kind "notifications").
class QuietNotes : public Notifier {
 public:
  explicit QuietNotes(std::shared_ptr<Notifier> inner);
  core::Status start() override;  // always succeeds; the failure only turns them off
  void send(const std::string& id, const std::string& title, const std::string& body) override;
  void withdraw(const std::string& id) override;
  void stop() override;  // stops `inner` only when it had started
  bool ok() const;

 private:
  std::shared_ptr<Notifier> inner_;
  std::atomic<bool> ok_{false};
};

// What the orb shows; state is "paused", "ask", "held", "waiting", "session",
// "working" or "hidden".
struct OrbState {
  std::string state = "hidden";
  std::string line;
  bool link = false;     // a wait with a chat address
  bool busy = false;     // the assistant acts now
  bool session = false;  // a control session is active

  bool operator==(const OrbState&) const = default;
};

struct PresenceOptions {
  strings::Table strings;
  // Control sessions; made with the defaults when null. Its on_start and on_end are
  // replaced by the presence's.
  std::shared_ptr<session::Manager> sessions;
  std::shared_ptr<Notifier> notes;  // none sent when null
  // After every change: the orb is drawn from orb_state() and the tray rebuilt.
  std::function<void()> changed;
  // 1.6 seconds after a "hidden" state that nothing newer followed, with nothing to
  // show: the orb window may go (the page plays its 1.5-second "done" first).
  std::function<void()> hide_orb;
  std::function<void(const std::string& url)> open_url;  // the chat, in the browser
  // The running service, told of a pause and its end. May be null.
  std::shared_ptr<core::SignalQueue> service_changed;
  // The global Esc hot key, taken and given back by the Esc gate; its press goes to
  // escape_pressed(). May be empty.
  std::function<core::Status()> grab_esc;
  std::function<void()> release_esc;
  // The human-activity watcher, run during control sessions. May be empty.
  std::function<void()> watch_start;
  std::function<void()> watch_stop;
  std::function<core::Time()> now;  // the system clock when empty
  core::Scheduler schedule;         // core::after when empty
};

// The person's side of the assistant's work. Every method may be called from any
// thread; no callback or other component is called with the lock held.
class Presence {
 public:
  static constexpr std::chrono::seconds kWorkingShown{4};  // a call's line after it began
  static constexpr std::chrono::milliseconds kHideAfter{1600};
  static constexpr std::chrono::minutes kWaitExpires{15};
  static constexpr std::chrono::hours kPause{1};

  explicit Presence(PresenceOptions options);
  ~Presence();  // cancels the pending timers
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  // The service's callbacks.
  void activity(const std::string& tool, const std::string& detail);
  void finished();
  void waiting(const std::string& kind, const std::string& line, const std::string& url);
  core::Time paused_until() const;  // the zero time when not paused
  // Blocks until Continue (true) or the end of `ctx` (false).
  bool hold(const core::Context& ctx);
  // Blocks until the person answers (their answer) or `ctx` ends (false); false at once
  // while another ask is pending.
  bool ask(const core::Context& ctx, const std::string& kind, const std::string& detail);
  void watched(bool on);

  // The person's answers, from "orb" or "tray"; one without a pending ask is only logged.
  void answer(bool yes, const std::string& from);
  void carry_on();  // Continue: ends the pending hold
  void pause();
  void resume();
  void open_chat();
  void escape_pressed();  // the Esc hot key: ends the control session
  // An event of the orb page ("orb:stop", "orb:allow", ...); false for one not handled
  // here ("orb:size" is the window's).
  bool orb_event(std::string_view name);

  // What the tray shows; empty when there is nothing to show.
  std::string ask_line() const;
  std::string waiting_line() const;
  std::string session_line() const;
  std::optional<core::Time> session_end() const;

  OrbState orb() const;
  // The "orb:state" record: state, line, link, busy, session and the string table.
  nlohmann::ordered_json orb_state() const;

  // Sends a notification when notifications are available (the tray's "update").
  void notify(const std::string& id, const std::string& title, const std::string& body);

  const std::shared_ptr<session::Manager>& sessions() const;
  EscGate& esc();

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with timers and session callbacks, held weakly
};

// The orb's line for a call of `tool` on `detail` (its last path element is shown).
std::string activity_line(const strings::Table& t, std::string_view tool, std::string_view detail);

}  // namespace olink::presence
