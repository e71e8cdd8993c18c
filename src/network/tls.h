#pragma once
// Dialling for the components that speak over the network. Only included from their
// .cpp files: it carries Boost types.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>

#include "core/context.h"
#include "network/network.h"

namespace olink::network {

// A client context that verifies peers against the system's CA store. Streams made
// with it must not outlive it.
std::shared_ptr<boost::asio::ssl::context> client_tls();

// How long and for whom a connection is made.
struct Dial {
  core::Context ctx;
  core::SteadyClock::time_point deadline;
  LookUp look_up = system_look_up;
};

// Looks the host of `url` up (an address needs no lookup) and connects, both by the
// deadline and until the context ends; the stream keeps the deadline as its expiry
// for what follows. Throws boost::system::system_error: timed_out at the deadline,
// operation_aborted when the context ended first, host_not_found when the lookup
// fails or gives no address, invalid_argument for a port that is not a number, or
// the connection's own error.
boost::asio::awaitable<void> dial(boost::beast::tcp_stream& stream, const Url& url, const Dial& how);
// The same, then the TLS handshake: the peer's certificate must verify for the host,
// and the server name (SNI) goes out unless the host is an IP address, which a server
// name must not be. A failed handshake throws its error as well.
boost::asio::awaitable<void> dial(boost::asio::ssl::stream<boost::beast::tcp_stream>& stream, const Url& url,
                                  const Dial& how);

// Runs `close` on the executor's thread when `ctx` ends (at once when it has ended
// already); keep the result alive for as long as the watch should hold, and no longer
// than the executor's io_context. The thread that ends `ctx` may destroy its copy of
// `close` after that, the io_context gone: `close` must own nothing tied to it.
core::Subscription on_cancel(const core::Context& ctx, boost::asio::any_io_executor executor,
                             std::function<void()> close);

}  // namespace olink::network
