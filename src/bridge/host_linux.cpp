// The host's relay the Linux way: the browser's pipes and the program's socket all
// waited on by one asio loop, so that either side's end closes the rest at once.
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <optional>

#include "bridge/internal.h"

namespace olink::bridge::detail {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Copies both ways until the first direction ends; that one's result is the relay's.
class Relay {
 public:
  Relay(Link connection, int input, int output) : socket_(io_), in_(io_), out_(io_) {
    socket_.assign(tcp::v4(), connection.release());
    in_.assign(::dup(input));
    out_.assign(::dup(output));
  }

  core::Status run() {
    const auto finish = [this](std::exception_ptr, core::Status result) { end(std::move(result)); };
    asio::co_spawn(io_, browser_to_program(), finish);
    asio::co_spawn(io_, program_to_browser(), finish);
    io_.run();
    return result_.value_or(core::Status{});
  }

 private:
  // The first result counts; closing everything ends the other direction.
  void end(core::Status result) {
    if (result_) return;
    result_ = std::move(result);
    boost::system::error_code ignored;
    socket_.close(ignored);
    in_.close(ignored);
    out_.close(ignored);
  }

  asio::awaitable<core::Status> browser_to_program() {
    std::string message;
    for (;;) {
      std::array<unsigned char, 4> header{};
      auto [ec, n] = co_await asio::async_read(in_, asio::buffer(header), tuple_awaitable);
      if (ec) co_return core::Status{};
      const std::uint32_t length = frame_length(header);
      if (length > kMaxFromBrowser) co_return core::Status{};
      message.resize(std::size_t{length} + 1);
      auto [read_ec, m] = co_await asio::async_read(in_, asio::buffer(message.data(), length), tuple_awaitable);
      if (read_ec) co_return core::Status{};
      message[length] = '\n';
      auto [write_ec, w] = co_await asio::async_write(socket_, asio::buffer(message), tuple_awaitable);
      if (write_ec) co_return core::fail(write_ec.message());
    }
  }

  asio::awaitable<core::Status> program_to_browser() {
    std::string buffer;
    for (;;) {
      // One byte over the limit is room for the newline of a line at the limit.
      auto [ec, size] = co_await asio::async_read_until(socket_, asio::dynamic_buffer(buffer, kMaxToBrowser + 1),
                                                        '\n', tuple_awaitable);
      if (ec == asio::error::not_found) co_return core::fail("message too large for the browser");
      if (ec) co_return core::Status{};
      std::string message = frame(std::string_view(buffer).substr(0, size - 1));
      buffer.erase(0, size);
      auto [write_ec, w] = co_await asio::async_write(out_, asio::buffer(message), tuple_awaitable);
      if (write_ec) co_return core::fail(write_ec.message());
    }
  }

  asio::io_context io_;
  tcp::socket socket_;
  asio::posix::stream_descriptor in_;
  asio::posix::stream_descriptor out_;
  std::optional<core::Status> result_;
};

}  // namespace

core::Status relay(Link connection, platform::Native input, platform::Native output) {
  try {
    return Relay(std::move(connection), input, output).run();
  } catch (const boost::system::system_error& e) {
    return core::fail(e.code().message());
  }
}

}  // namespace olink::bridge::detail
