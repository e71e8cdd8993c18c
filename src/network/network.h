#pragma once
// Outbound HTTP over TLS (the system's CA store, SNI, host-name checks) or plain
// for http addresses, with deadlines that also end on cancellation.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace olink::network {

struct Url {
  std::string scheme;  // "http", "https", "ws", "wss" (lower case)
  std::string host;
  std::string port;    // the scheme's default when the address names none
  std::string target;  // path and query, "/" at least
  bool tls() const { return scheme == "https" || scheme == "wss"; }
};

core::Result<Url> parse_url(std::string_view address);

// The Host header's value: the port only when it is not the scheme's own, an IPv6
// address in brackets.
std::string host_header(const Url& url);

// A blocking name lookup: the IP addresses of a host, as text. Dialling runs it on a
// thread of its own and stops waiting at the deadline or on cancellation, so a
// resolver that hangs is left behind rather than waited for.
using LookUp = std::function<core::Result<std::vector<std::string>>(const std::string& host)>;
// The system's resolver.
core::Result<std::vector<std::string>> system_look_up(const std::string& host);

struct Response {
  int status = 0;
  std::string body;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::string content_type;  // sent when not empty
  std::chrono::milliseconds timeout{30'000};
  std::size_t body_limit = 1 << 20;
  LookUp look_up = system_look_up;  // tests stand in for the system's resolver
};

// Sends one request and reads the answer. Fails when it cannot be sent or no answer
// arrives in time (the name lookup included) or the context ends.
core::Result<Response> send(const core::Context& ctx, const Request& request);

}  // namespace olink::network
