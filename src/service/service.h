#pragma once
// One running service: loads the pairing and the device key, builds the policy
// engine and runs the relay link until cancelled or revoked, announcing the
// computer's state again whenever it changes.

#include <functional>
#include <memory>
#include <string>

#include "bridge/bridge.h"
#include "core/context.h"
#include "core/error.h"
#include "policy/policy.h"
#include "relay/relay.h"
#include "session/session.h"

namespace olink::service {

// Every callback may be empty. None is called with a lock of the service held.
struct Options {
  std::string version;  // announced at every hello
  // The relay's lines ("Connected. …", "Connection lost; retrying in …"), on the link's
  // thread; dropped when empty.
  std::function<void(const std::string& line)> log;
  // True when the link became ready, false each time it ended; on the link's thread.
  std::function<void(bool ready)> on_state;
  // The caller's signals that the announced state changed (a hello is sent again).
  std::shared_ptr<core::SignalQueue> changed;
  // Control sessions; none are available without it. Its on_start and on_end stay
  // the caller's and are wrapped so that the link also announces the change.
  std::shared_ptr<session::Manager> session;
  // A call passed the gate and starts work (previews excepted), with the tool and what
  // it works on; `finished` follows when that call ends. Both on the call's thread.
  std::function<void(const std::string& tool, const std::string& subject)> activity;
  std::function<void()> finished;
  // The notify tool: show `line` (cleaned) of `kind`, with the checked chat address or
  // "". On the call's thread; never while paused.
  std::function<void(const std::string& kind, const std::string& line, const std::string& url)> notify;
  // Until when the person paused the assistant; asked at every call. Not paused when empty.
  std::function<core::Time()> paused_until;
  // Asks the person and waits for the answer (at most the context's life: 40 seconds
  // for a call's question, on the call's thread; 120 seconds for an early level
  // question, on that question's own thread); true means allowed. Nothing is asked
  // without it.
  std::function<bool(const core::Context& ctx, const std::string& kind, const std::string& detail)> ask;
  // The policy saved config.json (a level or folder the person allowed) or spent a
  // plan entry; on the call's thread.
  std::function<void()> on_change;
  // The person's screen, mouse and keyboard for the screen tools, which say screen
  // control is not available without it.
  std::shared_ptr<policy::Screen> screen;
  // Holds the assistant back after the person used the computer, until the context
  // ends (45 seconds); on the call's thread.
  std::function<bool(const core::Context& ctx)> hold;
  // The live view started (true) or stopped (false) being watched; on the stream's thread.
  std::function<void(bool watched)> watched;
  // How long the person has to answer and the browser to reply, and how long the
  // browser bridge waits for a browser it started; shortened only by tests.
  policy::Options::Timings timings;
  bridge::Timings bridge_timings;
};

// Serves calls until `ctx` ends or the service revokes this computer; blocks the
// calling thread. ErrNotPaired before anything starts; the device key's error; then
// success after cancellation, ErrRevoked after a revocation (lost connections are
// retried, never returned). The index scans on a thread of its own meanwhile.
core::Status run(const core::Context& ctx, Options options);

// The state announced at every hello: the configured level (1 when config.json cannot
// be read), the version, and the active session of `sessions` (may be null).
relay::Hello hello(const std::string& version, const session::Manager* sessions);

// What the live view may do now: "" (send pictures) during an active session of
// `sessions` (may be null), "paused" while `paused_until` (may be empty) lies ahead,
// else "no-session".
std::string live_state(const std::function<core::Time()>& paused_until, const session::Manager* sessions);

}  // namespace olink::service
