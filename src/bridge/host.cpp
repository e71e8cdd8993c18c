// The native-messaging host: reaches the running program and relays between it and
// the browser, framed messages on one side and lines on the other.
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

#include <array>
#include <cerrno>
#include <optional>

#include "bridge/bridge.h"
#include "bridge/internal.h"
#include "core/decode.h"
#include "core/files.h"
#include "core/wire.h"

namespace olink::bridge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr auto kConnectTimeout = 3s;

core::Error not_running() { return {core::ErrorCode::kFailed, "Orvane Link is not running"}; }

// The 4-byte little-endian length, then the bytes.
std::string frame(std::string_view message) {
  const auto length = static_cast<std::uint32_t>(message.size());
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((length >> shift) & 0xff);
  out += message;
  return out;
}

std::uint32_t frame_length(const std::array<unsigned char, 4>& header) {
  return header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
}

// A blocking write of everything, for the one message sent when there is nothing to relay.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct Rendezvous {
  std::uint16_t port = 0;
  std::string secret;
};

std::optional<Rendezvous> read_rendezvous(const std::filesystem::path& dir) {
  auto text = core::read_file(dir / "bridge.json");
  if (!text) return std::nullopt;
  auto parsed = core::parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Rendezvous out;
  if (!core::ObjectReader(*parsed).integer("port", out.port).text("secret", out.secret).ok() || out.port == 0) {
    return std::nullopt;
  }
  return out;
}

// Copies both ways until the first direction ends; that one's result is the relay's.
class Relay {
 public:
  Relay(platform::Fd connection, int input, int output) : socket_(io_), in_(io_), out_(io_) {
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

core::Result<platform::Fd> dial(const std::filesystem::path& dir) {
  auto rendezvous = read_rendezvous(dir);
  if (!rendezvous) return core::fail(not_running());
  asio::io_context io;
  tcp::socket socket(io);
  std::optional<boost::system::error_code> connected;
  socket.async_connect({asio::ip::address_v4::loopback(), rendezvous->port},
                       [&connected](boost::system::error_code ec) { connected = ec; });
  io.run_for(kConnectTimeout);
  if (!connected || *connected) return core::fail(not_running());
  detail::close_on_exec(socket.native_handle());
  const std::string line = core::to_wire(json{{"secret", rendezvous->secret}}) + "\n";
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(line), ec);
  if (ec) return core::fail(ec.message());
  return platform::Fd(socket.release());
}

core::Status host(const std::filesystem::path& dir, int input, int output) {
  auto connection = dial(dir);
  if (!connection) {
    write_all(output, frame(core::to_wire(
                          json{{"error", connection.error().text}, {"id", 0}, {"op", "unavailable"}})));
    return core::fail(connection.error());
  }
  try {
    return Relay(std::move(*connection), input, output).run();
  } catch (const boost::system::system_error& e) {
    return core::fail(e.code().message());
  }
}

}  // namespace olink::bridge
