#pragma once
// TLS and connection helpers for the components that speak over the network. Only
// included from their .cpp files: it carries Boost types.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>

#include "core/context.h"
#include "network/network.h"

namespace olink::network {

// A client context that verifies peers against the system's CA store.
std::shared_ptr<boost::asio::ssl::context> client_tls();

// How long and for whom a connection is made.
struct Dial {
  core::Context ctx;
  core::SteadyClock::time_point deadline;
  LookUp look_up = system_look_up;
};

// Looks the host up and connects, both by the deadline and until the context ends;
// the stream keeps the deadline as its expiry for what follows.
boost::asio::awaitable<void> connect(boost::beast::tcp_stream& stream, const Url& url, const Dial& dial);

// Prepares a TLS stream for `host`: host-name verification, and the server name (SNI)
// unless the host is an IP address, which a server name must not be.
void expect_host(boost::asio::ssl::stream<boost::beast::tcp_stream>& stream, const std::string& host);

// Closes `close` on the io_context's thread when `ctx` ends; keep the result alive
// for as long as the watch should hold.
core::Subscription on_cancel(const core::Context& ctx, boost::asio::any_io_executor executor,
                             std::function<void()> close);

}  // namespace olink::network
