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

// An address as dialled.
struct Url {
  std::string scheme;  // "http", "https", "ws", "wss" (lower case)
  std::string host;
  std::string port;    // the scheme's default when the address names none
  std::string target;  // path and query, "/" at least
  bool tls() const { return scheme == "https" || scheme == "wss"; }
};

// The parts of an absolute http, https, ws or wss address; an IPv6 host comes without
// its brackets. Fails with "invalid address <address>", "unsupported scheme in
// <address>" or "no host in <address>".
core::Result<Url> parse_url(std::string_view address);

// The Host header's value: the port only when it is not the scheme's own, an IPv6
// address in brackets. The one place that writes it, for requests and the relay alike.
std::string host_header(const Url& url);

// A blocking name lookup: the IP addresses of a host, as text, or the error that
// stopped it. Dialling runs it on a thread of its own and stops waiting at the
// deadline or on cancellation, so a resolver that hangs is left behind rather than
// waited for; it must therefore keep nothing of the caller's by reference.
using LookUp = std::function<core::Result<std::vector<std::string>>(const std::string& host)>;
// The system's resolver; fails with "look up <host>: <reason>".
core::Result<std::vector<std::string>> system_look_up(const std::string& host);

// An answer of any status: an error status is an answer too, not a failure.
struct Response {
  int status = 0;
  std::string body;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::string content_type;  // sent when not empty
  // For the whole exchange, from the name lookup to the last byte of the answer.
  std::chrono::milliseconds timeout{30'000};
  std::size_t body_limit = 1 << 20;  // a longer answer fails
  LookUp look_up = system_look_up;  // tests stand in for the system's resolver
};

// Sends one request ("Connection: close", "User-Agent: orvane-link") and reads the
// answer, blocking the calling thread. Fails with parse_url's errors, or with the
// text of what went wrong when the request cannot be sent, no whole answer arrives
// within the timeout (the name lookup included), the answer's body passes its limit,
// the peer's certificate does not verify for the host, or the context ends.
core::Result<Response> send(const core::Context& ctx, const Request& request);

// Receives a body piece by piece; an error stops the reading and is the fetch's result.
using BodyPiece = std::function<core::Status(std::string_view bytes)>;
// Sends like send() (request.body_limit is not used) and gives the answer's status.
// Only an answer with status 200 has its body read: it goes to `take` as it arrives,
// at most `most` bytes of it; a longer body is cut there without error, so a large
// download is never held in memory.
core::Result<int> fetch(const core::Context& ctx, const Request& request, std::size_t most, const BodyPiece& take);

}  // namespace olink::network
