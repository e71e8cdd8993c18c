#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "network/tls.h"

namespace olink::network {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using TlsStream = asio::ssl::stream<beast::tcp_stream>;

http::request<http::string_body> request_for(const Request& request, const Url& url) {
  http::request<http::string_body> out;
  out.method_string(request.method);
  out.target(url.target);
  out.version(11);
  out.set(http::field::host, host_header(url));
  out.set(http::field::user_agent, "orvane-link");
  out.set(http::field::connection, "close");
  if (!request.content_type.empty()) out.set(http::field::content_type, request.content_type);
  out.body() = request.body;
  out.prepare_payload();
  return out;
}

template <class Stream>
asio::awaitable<Response> exchange(Stream& stream, http::request<http::string_body> request, std::size_t limit) {
  co_await http::async_write(stream, request, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(limit);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  co_return Response{static_cast<int>(parser.get().result_int()), parser.get().body()};
}

asio::awaitable<Response> over_tcp(beast::tcp_stream& stream, Url url, Dial dial,
                                   http::request<http::string_body> request, std::size_t limit) {
  co_await connect(stream, url, dial);
  co_return co_await exchange(stream, std::move(request), limit);
}

asio::awaitable<Response> over_tls(TlsStream& stream, Url url, Dial dial, http::request<http::string_body> request,
                                   std::size_t limit) {
  co_await connect(beast::get_lowest_layer(stream), url, dial);
  expect_host(stream, url.host);
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  co_return co_await exchange(stream, std::move(request), limit);
}

// Runs the exchange on its own io_context until it ends, the deadline passes or
// `ctx` ends.
template <class Stream, class Start>
core::Result<Response> run(const core::Context& ctx, asio::io_context& io, Stream& stream, Start start) {
  std::optional<core::Result<Response>> result;
  asio::co_spawn(io, start(), [&](std::exception_ptr error, Response response) {
    if (!error) {
      result = std::move(response);
      return;
    }
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      result = core::fail(e.what());
    }
  });
  auto watch = on_cancel(ctx, io.get_executor(), [&stream] { beast::get_lowest_layer(stream).close(); });
  io.run();
  return std::move(*result);
}

}  // namespace

core::Result<Response> send(const core::Context& ctx, const Request& request) {
  auto url = parse_url(request.url);
  if (!url) return core::fail(url.error());
  auto message = request_for(request, *url);
  Dial dial{.ctx = ctx, .deadline = core::SteadyClock::now() + request.timeout, .look_up = request.look_up};
  asio::io_context io;
  if (!url->tls()) {
    beast::tcp_stream stream(io);
    return run(ctx, io, stream, [&] { return over_tcp(stream, *url, dial, std::move(message), request.body_limit); });
  }
  auto tls = client_tls();
  TlsStream stream(io, *tls);
  return run(ctx, io, stream, [&] { return over_tls(stream, *url, dial, std::move(message), request.body_limit); });
}

}  // namespace olink::network
