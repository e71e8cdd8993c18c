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

// The control session's plan as announced; each part left out when empty.
struct HelloPlan {
  std::string home;
  std::vector<std::string> deletes;
  std::vector<std::string> commands;
  std::vector<session::Button> buttons;
};

// The control session as announced; "until" goes out in local time with its fraction.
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

// Sends one message on the connection and waits until it is written. Gives nothing once
// written; "the connection is closed" when the connection ended before or while it was
// written, or the write's own error (a write past its deadline among them). Callable
// from any thread but the connection's reading task, which it would wait on; safe to
// keep and call after the connection ended.
using Send = std::function<core::Status(const nlohmann::ordered_json& message)>;
// Runs one call and gives the "result" value or the error whose text is sent instead.
// Runs on a thread of the link's own; `ctx` ends when the connection ends.
using Handler = std::function<policy::Answer(const core::Context& ctx, const policy::Call& call)>;

struct Options {
  std::string url;  // the relay's base address, http or https
  std::string device_id;
  keys::PrivateKey key;  // signs the relay's challenge
  // Runs each call, up to kCallsAtOnce at once.
  Handler handle;
  // The state to announce: called on the reading task when the relay says "ready", and
  // on the connection's announcer task after each signal of `changed`.
  std::function<Hello()> hello;
  // Each signal announces the state again; a signal made before "ready" is announced
  // right after the first hello. May be empty.
  std::shared_ptr<core::SignalQueue> changed;
  // The link's log lines: "Connected. …" on each "ready", "Connection lost; retrying in
  // …" after each lost connection. Called on the thread that called run(); must be set.
  std::function<void(const std::string& line)> log;
  // True when a connection became ready, false when a connection ended (also one that
  // never became ready). Called on the thread that called run(). May be empty.
  std::function<void(bool ready)> on_state;
  // Starts (`on`) or stops the live stream when the relay asks; `ctx` ends with the
  // connection, and `send` writes on it. Called on the reading task, so it must not
  // call `send` itself or wait for anything that does. May be empty.
  std::function<void(const core::Context& ctx, bool on, Send send)> watch;
  // Waits out the reconnect delay on the thread that called run(); false when the
  // context ended first. Empty means waiting on the context; tests shorten it.
  std::function<bool(const core::Context& ctx, std::chrono::seconds delay)> sleep;
  // Looks the relay's host up, on a thread of its own for each dial; tests stand in for
  // the system's resolver.
  network::LookUp look_up = network::system_look_up;
};

// ErrRevoked: "this computer was disconnected from Orvane; pair it again".
core::Error revoked_error();

// Keeps the link up until `ctx` ends (then nothing) or the relay closes a connection
// with code 4003 (then ErrRevoked). A lost connection, a failed dial or an address
// that cannot be parsed is logged and tried again after 1, 2, 4 … 64 seconds, back to
// 1 after each "ready". Blocks the calling thread, which also reads the connection.
core::Status run(const core::Context& ctx, const Options& options);
// One connection from dial to end, on the calling thread; `on_ready` runs there when
// the relay says "ready". Always gives the error that ended the connection: the
// address's parse error, the dial's or the read's error text, or ErrRevoked.
core::Status serve(const core::Context& ctx, const Options& options, const std::function<void()>& on_ready);

// The WebSocket address: trailing slashes dropped, the first "http" turned into
// "ws", then "/d/<device id>/connect".
std::string address(std::string_view url, std::string_view device_id);
// Durations as the log writes them: "1s", "32s", "1m4s".
std::string duration_text(std::chrono::seconds d);
// The "hello" message: keys in ascending order, "session" null without a session.
nlohmann::ordered_json hello_message(const Hello& hello);

}  // namespace olink::relay
