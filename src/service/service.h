#pragma once
// One running service: loads the pairing and the device key, builds the policy
// engine and runs the relay link until cancelled or revoked, announcing the
// computer's state again whenever it changes.

#include <functional>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "policy/policy.h"
#include "relay/relay.h"
#include "session/session.h"

namespace olink::service {

struct Options {
  std::string version;
  std::function<void(const std::string& line)> log;  // the relay's lines; dropped when empty
  std::function<void(bool ready)> on_state;
  std::shared_ptr<core::SignalQueue> changed;  // the caller's signals that the announced state changed
  std::shared_ptr<session::Manager> session;   // no control sessions without it
  std::function<void(const std::string& tool, const std::string& subject)> activity;
  std::function<void()> finished;
  std::function<void(const std::string& kind, const std::string& line, const std::string& url)> notify;
  std::function<core::Time()> paused_until;
  std::function<bool(const core::Context& ctx, const std::string& kind, const std::string& detail)> ask;
  std::function<void()> on_change;
};

// ErrNotPaired before anything starts; a device key error; or the relay's result:
// nothing after cancellation, ErrRevoked after a revocation.
core::Status run(const core::Context& ctx, Options options);

// The state announced at every hello: the configured level, the version, the session.
relay::Hello hello(const std::string& version, const session::Manager* sessions);

}  // namespace olink::service
