#pragma once
// The relay link: one outbound WebSocket to the service's relay, authenticated with
// the device key, announcing the computer's state and serving tool calls until the
// context ends or the service revokes the pairing.

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timetext.h"
#include "keys/keys.h"
#include "network/network.h"
#include "policy/policy.h"
#include "session/session.h"

namespace olink::relay {

struct HelloPlan {
  std::string home;
  std::vector<std::string> deletes;
  std::vector<std::string> commands;
  std::vector<session::Button> buttons;
};

struct HelloSession {
  core::Time until;
  bool files = false;
  std::optional<HelloPlan> plan;
};

// The state the computer announces.
struct Hello {
  int level = 1;
  std::string version;
  std::optional<HelloSession> session;
};

// The most calls that run at once; later ones wait their turn in the order they came.
// A call can wait for the person for up to 45 seconds (a question, or the hold after
// they touched the mouse), and the person sees one question at a time: 64 leaves
// ample room for those beside ordinary calls, while the relay still cannot make the
// program start threads without end.
inline constexpr std::size_t kCallsAtOnce = 64;

// Sends one message on the connection; fails when the connection is gone.
using Send = std::function<core::Status(const nlohmann::ordered_json& message)>;
using Handler = std::function<policy::Answer(const core::Context& ctx, const policy::Call& call)>;

struct Options {
  std::string url;  // the relay's base address, http or https
  std::string device_id;
  keys::PrivateKey key;
  Handler handle;
  std::function<Hello()> hello;
  std::shared_ptr<core::SignalQueue> changed;  // may be empty
  std::function<void(const std::string& line)> log;
  std::function<void(bool ready)> on_state;  // may be empty
  // Starts or stops the live stream; called on the reading task, so it must not wait
  // for `send` itself. May be empty.
  std::function<void(const core::Context& ctx, bool on, Send send)> watch;
  // Waits out the reconnect delay; false when the context ended first. Tests shorten it.
  std::function<bool(const core::Context& ctx, std::chrono::seconds delay)> sleep;
  network::LookUp look_up = network::system_look_up;  // tests stand in for the system's resolver
};

// ErrRevoked: "this computer was disconnected from Orvane; pair it again".
core::Error revoked_error();

// Keeps the link up until `ctx` ends (no error) or the service revokes (ErrRevoked).
core::Status run(const core::Context& ctx, const Options& options);
// One connection from dial to end; gives the error that ended it.
core::Status serve(const core::Context& ctx, const Options& options, const std::function<void()>& on_ready);

// The WebSocket address: trailing slashes dropped, the first "http" turned into
// "ws", then "/d/<device id>/connect".
std::string address(std::string_view url, std::string_view device_id);
// Durations as the log writes them: "1s", "32s", "1m4s".
std::string duration_text(std::chrono::seconds d);
nlohmann::ordered_json hello_message(const Hello& hello);

}  // namespace olink::relay
