#pragma once
// The browser bridge: the running program serves the browser extension over a
// loopback socket; the extension reaches it through this executable started by the
// browser as its native-messaging host, which relays messages in both directions.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"
#include "core/error.h"
#include "platform/files.h"
#include "policy/policy.h"

namespace olink::bridge {

// The native-messaging host's name, and the one extension allowed to start it.
inline constexpr char kHostName[] = "com.brask.orvane";
inline constexpr char kExtensionOrigin[] = "chrome-extension://kmgpaodhenbfcjlikmgpaodhenbfcjli/";

// The most a message from the browser may have, and one to it.
inline constexpr std::size_t kMaxFromBrowser = 64 << 20;
inline constexpr std::size_t kMaxToBrowser = 1 << 20;

// ErrNoExtension: no extension is connected and none could be woken.
core::Error no_extension_error();
// ErrNotInstalled: a browser runs but the extension did not connect in time.
core::Error not_installed_error();

// What the extension is told after its hello.
struct Company {
  std::string origin;  // the web origin of the person's passkey approvals
  std::string device;  // this computer's device id
};

struct Timings {
  std::chrono::milliseconds launch_wait{20'000};     // from starting a browser to giving up on the extension
  std::chrono::milliseconds relaunch_after{60'000};  // a browser is started at most once in this period
  std::chrono::milliseconds check_every{200};        // how often a waiting request looks for the extension
  std::chrono::milliseconds first_line{5'000};       // a host's secret must arrive within this
};

// The bridge folder: the home folder's ".orvane"; fails when there is no home folder.
core::Result<std::filesystem::path> dir();

// The server in the running program. One extension connection at a time: a newer
// authenticated host replaces the older one. Its own thread serves the connections;
// the callbacks run there, never with the server's lock held.
class Server : public policy::Browser {
 public:
  // Listens on a random loopback port with a fresh secret, both published in
  // `dir`/bridge.json (the folder is made owner-only when missing). Fails with the
  // folder's, the listener's or the file's error.
  static core::Result<std::shared_ptr<Server>> start(const std::filesystem::path& dir, Timings timings = {});
  // Closes everything, accepted connections too. May be the last reference let go on
  // the server's own thread (a callback's); the rest then goes when that callback returns.
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Called when the extension sends "stop"; on the server's thread.
  void on_stop(std::function<void()> fn);
  // Gives the company message after each "hello"; on the server's thread. None is sent
  // when it gives an origin that is not an http or https origin without a path.
  void on_company(std::function<Company()> fn);

  // Sends one request and waits for its reply until `ctx` ends: the reply's "result"
  // (null when it has none), or its "error" text, or "the browser did not answer in
  // time". Without an extension it first starts a browser (at most once per
  // relaunch_after) and waits for the extension: ErrNoExtension when no browser could
  // be started or the connection went away, ErrNotInstalled when the extension did not
  // come. Any thread; many at once.
  core::Result<nlohmann::ordered_json> call(const core::Context& ctx, std::string_view operation,
                                            const nlohmann::json& arguments) override;
  // Sends {"id":0,"op":operation} when an extension is connected; nothing otherwise.
  void notify(std::string_view operation);
  bool connected() const;
  // Stops accepting; connections already accepted stay until they end. Any thread but
  // the server's own.
  void close();

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with the server's thread
};

// The host's side, in the process the browser started.

// A socket as the system names it: a descriptor, on Windows a SOCKET.
#ifdef _WIN32
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif
inline constexpr Socket kNoSocket = static_cast<Socket>(-1);

// A socket of its own, closed when it goes.
class Link {
 public:
  Link() = default;
  explicit Link(Socket socket) : socket_(socket) {}
  Link(Link&& other) noexcept : socket_(std::exchange(other.socket_, kNoSocket)) {}
  Link& operator=(Link&& other) noexcept {
    std::swap(socket_, other.socket_);
    return *this;
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

  Socket get() const { return socket_; }
  bool valid() const { return socket_ != kNoSocket; }
  // Hands the socket over to the caller, who closes it.
  Socket release() { return std::exchange(socket_, kNoSocket); }

 private:
  Socket socket_ = kNoSocket;
};

// A connection to the running program, its secret presented. Fails with "Orvane Link
// is not running" when bridge.json is missing or unreadable, names no port, or nothing
// answers there within 3 seconds, or the secret cannot be sent.
core::Result<Link> dial(const std::filesystem::path& dir);

// Relays between the browser (`input`, `output`: native-messaging framing) and the
// running program until either side ends, then closes the connection. Without a
// program it writes one "unavailable" message and gives dial's error. Ends without
// error at the end of either side or on a message from the browser over
// kMaxFromBrowser; with "message too large for the browser" for a line over
// kMaxToBrowser, or a write's error. The descriptors stay open; writing to a closed
// pipe must not kill the process (SIGPIPE ignored).
core::Status host(const std::filesystem::path& dir, platform::Native input, platform::Native output);

// Registration, so that browsers find the host.

// The host manifest for `executable`: two-space indented JSON, keys ascending.
std::string manifest(const std::string& executable);
// Writes the manifest next to `executable` and into each user-level NativeMessagingHosts
// folder of Google Chrome, Chromium and Microsoft Edge (created when missing), every
// one readable by all. Tries them all; gives the first error.
core::Status register_host(const std::string& executable);
// Removes what register_host wrote for the browsers (and the folders it leaves empty)
// and the manifest next to `executable`; never fails.
void unregister_host(const std::string& executable);

}  // namespace olink::bridge
