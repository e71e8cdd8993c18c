#include "network/tls.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>

namespace olink::network {

namespace asio = boost::asio;
namespace beast = boost::beast;

std::shared_ptr<asio::ssl::context> client_tls() {
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  tls->set_default_verify_paths();
  tls->set_verify_mode(asio::ssl::verify_peer);
  return tls;
}

void expect_host(asio::ssl::stream<beast::tcp_stream>& stream, const std::string& host) {
  boost::system::error_code not_an_address;
  asio::ip::make_address(host, not_an_address);
  if (not_an_address) SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
  stream.set_verify_callback(asio::ssl::host_name_verification(host));
}

core::Subscription on_cancel(const core::Context& ctx, asio::any_io_executor executor, std::function<void()> close) {
  auto sub = ctx.subscribe([executor, close] { asio::post(executor, close); });
  if (ctx.done()) asio::post(executor, close);
  return sub;
}

}  // namespace olink::network
