// Dialling: the name lookup on a thread of its own, then the TCP connection, both
// bounded by the dial's deadline and ended by its context; then TLS for https and wss.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/ssl.h>

#include <charconv>
#include <mutex>
#include <optional>
#include <thread>

#include "network/tls.h"

namespace olink::network {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

using Addresses = core::Result<std::vector<std::string>>;

// What the lookup's thread and the waiting coroutine share.
struct PendingLookUp {
  std::mutex mu;
  std::optional<Addresses> answer;
  // Wakes the waiting coroutine; cleared when it stops waiting, so that a late answer
  // never reaches an executor that is gone.
  std::function<void()> wake;

  void stop_waking() {
    std::lock_guard<std::mutex> guard(mu);
    wake = nullptr;
  }
};

// Clears the wake-up however the waiting coroutine ends, its frame destroyed included.
struct StopWaking {
  std::shared_ptr<PendingLookUp> pending;
  ~StopWaking() { pending->stop_waking(); }
};

void start_look_up(std::shared_ptr<PendingLookUp> pending, LookUp look_up, std::string host) {
  std::thread([pending = std::move(pending), look_up = std::move(look_up), host = std::move(host)] {
    Addresses answer = look_up(host);
    std::lock_guard<std::mutex> guard(pending->mu);
    pending->answer = std::move(answer);
    if (pending->wake) pending->wake();
  }).detach();
}

bool is_address(const std::string& host) {
  boost::system::error_code not_an_address;
  asio::ip::make_address(host, not_an_address);
  return !not_an_address;
}

[[noreturn]] void fail_with(boost::system::error_code code, const std::string& what = "") {
  throw boost::system::system_error(code, what);
}

std::vector<tcp::endpoint> endpoints_of(const std::vector<std::string>& addresses, const std::string& port) {
  unsigned short port_number = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), port_number);
  if (error != std::errc() || end != port.data() + port.size()) fail_with(asio::error::invalid_argument, "port " + port);
  std::vector<tcp::endpoint> out;
  for (const auto& text : addresses) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(text, ec);
    if (!ec) out.emplace_back(address, port_number);
  }
  if (out.empty()) fail_with(asio::error::host_not_found);
  return out;
}

// The host's endpoints, or an error at the deadline or when the context ends, whether
// or not the lookup has answered by then.
asio::awaitable<std::vector<tcp::endpoint>> look_up(const Url& url, const Dial& how) {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, how.deadline);
  const auto cancel_timer = [weak = std::weak_ptr<asio::steady_timer>(timer)] {
    if (auto alive = weak.lock()) alive->cancel();
  };
  auto pending = std::make_shared<PendingLookUp>();
  pending->wake = [executor, cancel_timer] { asio::post(executor, cancel_timer); };
  StopWaking stop_waking{pending};
  auto watch = on_cancel(how.ctx, executor, cancel_timer);
  start_look_up(pending, how.look_up, url.host);
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));

  std::optional<Addresses> answer;
  {
    std::lock_guard<std::mutex> guard(pending->mu);
    answer = std::move(pending->answer);
  }
  if (!answer) fail_with(how.ctx.done() ? asio::error::operation_aborted : asio::error::timed_out, "look up " + url.host);
  if (!*answer) fail_with(asio::error::host_not_found, answer->error().text);
  co_return endpoints_of(**answer, url.port);
}

// Host-name verification, and the server name unless the host is an address.
void expect_host(asio::ssl::stream<beast::tcp_stream>& stream, const std::string& host) {
  if (!is_address(host)) SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
  stream.set_verify_callback(asio::ssl::host_name_verification(host));
}

}  // namespace

core::Result<std::vector<std::string>> system_look_up(const std::string& host) {
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, "", ec);
  if (ec) return core::fail("look up " + host + ": " + ec.message());
  std::vector<std::string> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
  return addresses;
}

asio::awaitable<void> dial(beast::tcp_stream& stream, const Url& url, const Dial& how) {
  stream.expires_at(how.deadline);
  const std::vector<std::string> address_itself{url.host};
  std::vector<tcp::endpoint> endpoints;
  if (is_address(url.host)) {
    // An address needs no lookup, nor a thread for one.
    endpoints = endpoints_of(address_itself, url.port);
  } else {
    endpoints = co_await look_up(url, how);
  }
  co_await stream.async_connect(endpoints, asio::use_awaitable);
}

asio::awaitable<void> dial(asio::ssl::stream<beast::tcp_stream>& stream, const Url& url, const Dial& how) {
  co_await dial(beast::get_lowest_layer(stream), url, how);
  expect_host(stream, url.host);
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
}

}  // namespace olink::network
