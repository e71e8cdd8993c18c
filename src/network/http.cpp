#include <array>

#include <boost/asio/as_tuple.hpp>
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

// Dials, sends the request and reads the answer, on a plain or a TLS stream.
template <class Stream>
asio::awaitable<Response> exchange(Stream& stream, Url url, Dial how, http::request<http::string_body> request,
                                   std::size_t limit) {
  co_await dial(stream, url, how);
  co_await http::async_write(stream, request, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(limit);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  co_return Response{static_cast<int>(parser.get().result_int()), parser.get().body()};
}

// Dials, sends the request, reads the answer's head and, for status 200, hands at most
// `most` bytes of its body to `take`.
template <class Stream>
asio::awaitable<core::Result<int>> stream_body(Stream& stream, Url url, Dial how,
                                               http::request<http::string_body> request, std::size_t most,
                                               const BodyPiece& take) {
  co_await dial(stream, url, how);
  co_await http::async_write(stream, request, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
  const int status = static_cast<int>(parser.get().result_int());
  if (status != 200) co_return status;
  std::array<char, 64 * 1024> piece;
  std::size_t taken = 0;
  while (!parser.is_done() && taken < most) {
    const std::size_t room = std::min(piece.size(), most - taken);
    parser.get().body().data = piece.data();
    parser.get().body().size = room;
    auto [error, ignored] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (error && error != http::error::need_buffer) throw boost::system::system_error(error);
    const std::size_t got = room - parser.get().body().size;
    taken += got;
    if (auto kept = take({piece.data(), got}); !kept) co_return core::fail(kept.error());
  }
  co_return status;
}

// Runs the exchange on its own io_context until it ends, the deadline passes or
// `ctx` ends.
template <class Stream, class T>
core::Result<T> run(const core::Context& ctx, asio::io_context& io, Stream& stream, asio::awaitable<T> exchange) {
  std::optional<core::Result<T>> result;
  asio::co_spawn(io, std::move(exchange), [&](std::exception_ptr error, T response) {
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
  OLINK_TRY(url, parse_url(request.url));
  auto message = request_for(request, url);
  const Dial how{.ctx = ctx, .deadline = core::SteadyClock::now() + request.timeout, .look_up = request.look_up};
  asio::io_context io;
  if (!url.tls()) {
    beast::tcp_stream stream(io);
    return run(ctx, io, stream, exchange(stream, url, how, std::move(message), request.body_limit));
  }
  auto tls = client_tls();
  TlsStream stream(io, *tls);
  return run(ctx, io, stream, exchange(stream, url, how, std::move(message), request.body_limit));
}

core::Result<int> fetch(const core::Context& ctx, const Request& request, std::size_t most, const BodyPiece& take) {
  OLINK_TRY(url, parse_url(request.url));
  auto message = request_for(request, url);
  const Dial how{.ctx = ctx, .deadline = core::SteadyClock::now() + request.timeout, .look_up = request.look_up};
  asio::io_context io;
  core::Result<core::Result<int>> outcome;
  if (!url.tls()) {
    beast::tcp_stream stream(io);
    outcome = run(ctx, io, stream, stream_body(stream, url, how, std::move(message), most, take));
  } else {
    auto tls = client_tls();
    TlsStream stream(io, *tls);
    outcome = run(ctx, io, stream, stream_body(stream, url, how, std::move(message), most, take));
  }
  if (!outcome) return core::fail(outcome.error());
  return *outcome;
}

}  // namespace olink::network
