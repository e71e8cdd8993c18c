#include "network/tls.h"

#include <boost/asio/post.hpp>

#include "network/trust.h"

namespace olink::network {

namespace asio = boost::asio;

std::shared_ptr<asio::ssl::context> client_tls() {
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  trust_system_roots(*tls);
  tls->set_verify_mode(asio::ssl::verify_peer);
  return tls;
}

core::Subscription on_cancel(const core::Context& ctx, asio::any_io_executor executor, std::function<void()> close) {
  auto sub = ctx.subscribe([executor, close] { asio::post(executor, close); });
  if (ctx.done()) asio::post(executor, close);
  return sub;
}

}  // namespace olink::network
