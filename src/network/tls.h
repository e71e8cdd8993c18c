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

// Resolves and connects within the stream's expiry.
boost::asio::awaitable<void> connect(boost::beast::tcp_stream& stream, const Url& url);

// Prepares a TLS stream for `host`: SNI and host-name verification.
void expect_host(boost::asio::ssl::stream<boost::beast::tcp_stream>& stream, const std::string& host);

// Closes `close` on the io_context's thread when `ctx` ends; keep the result alive
// for as long as the watch should hold.
core::Subscription on_cancel(const core::Context& ctx, boost::asio::any_io_executor executor,
                             std::function<void()> close);

}  // namespace olink::network
