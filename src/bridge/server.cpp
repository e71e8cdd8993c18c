// The bridge server: a loopback listener for native-messaging hosts, one current
// extension connection, requests answered through one-slot queues.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <future>
#include <map>
#include <optional>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/internal.h"
#include "core/decode.h"
#include "core/files.h"
#include "core/text.h"
#include "core/wire.h"
#include "platform/folders.h"
#include "platform/random.h"

namespace olink::bridge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
// The secret's line is under a hundred bytes: anything this long before it is garbage,
// and a stranger must not make the server hold more.
constexpr std::size_t kMaxFirstLine = 4096;
// After it the peer is our own host, which relays at most one browser message a line.
constexpr std::size_t kMaxLine = kMaxFromBrowser + 65536;
// A host that stops reading must not hold the server's lock, and with it every request, for ever.
constexpr auto kWriteStall = 10s;
constexpr auto kAcceptPause = 100ms;

// One host connection; its serving task owns it, and the server while it is current.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
};

struct Reply {
  bool ok = false;
  std::optional<std::string> result;  // raw JSON
  std::string error;
};

// One request's reply queue: filled once by the reading task, which never waits on it.
struct Pending {
  core::SignalQueue arrived;
  Reply reply;
};

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char byte : bytes) out += fmt::format("{:02x}", byte);
  return out;
}

// Compares without giving away, by its time, how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// An http or https origin with a host and nothing after it, not even "/".
bool is_bare_origin(std::string_view origin) {
  auto parsed = boost::urls::parse_uri(origin);
  if (!parsed) return false;
  return (parsed->scheme() == "https" || parsed->scheme() == "http") && !parsed->host().empty() &&
         parsed->encoded_path().empty();
}

}  // namespace

core::Error no_extension_error() {
  return {core::ErrorCode::kFailed,
          "Orvane for Chrome is not connected: it needs to be installed, and Chrome or Edge open"};
}

core::Error not_installed_error() {
  return {core::ErrorCode::kFailed,
          "Orvane for Chrome did not connect: Chrome or Edge is open now, so the extension is probably not "
          "installed or is turned off there. It is added from Devices \u203a How to connect a computer"};
}

core::Result<std::filesystem::path> dir() { return platform::data_dir(); }

struct Server::Impl {
  // First, so that it goes last: the connections' tasks die with it.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  std::string secret;
  std::filesystem::path dir;
  Timings timings;

  mutable std::mutex mu;  // guards everything below
  std::shared_ptr<Connection> conn;  // the current authenticated connection; written to under `mu`
  std::int64_t next = 0;
  std::map<std::int64_t, std::shared_ptr<Pending>> waiting;
  std::function<void()> on_stop;
  std::function<Company()> company;
  std::string browser;
  std::optional<core::SteadyClock::time_point> launched;

  std::thread thread;  // runs `io`

  // Writes one message to the current connection; `mu` held. A failed write cuts the
  // connection, so its reading task ends and clears it.
  bool write_locked(const json& message) {
    if (!conn) return false;
    if (detail::send_all(conn->socket.native_handle(), core::to_wire(message) + "\n", kWriteStall)) return true;
    detail::shut_down(conn->socket.native_handle());
    return false;
  }

  bool write(const json& message) {
    std::lock_guard<std::mutex> guard(mu);
    return write_locked(message);
  }

  bool has_connection() const {
    std::lock_guard<std::mutex> guard(mu);
    return conn != nullptr;
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
      if (!acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors and the like: let it pass rather than spin.
        asio::steady_timer pause(io, kAcceptPause);
        co_await pause.async_wait(tuple_awaitable);
        continue;
      }
      detail::close_on_exec(socket.native_handle());
      asio::co_spawn(io, serve(std::make_shared<Connection>(std::move(socket))), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Connection> connection) {
    std::string buffer;
    if (!co_await authenticate(connection, buffer)) {
      boost::system::error_code ignored;
      connection->socket.close(ignored);
      co_return;
    }
    make_current(connection);
    for (;;) {
      auto [ec, size] = co_await asio::async_read_until(connection->socket, asio::dynamic_buffer(buffer, kMaxLine),
                                                        '\n', tuple_awaitable);
      if (ec) break;
      std::string line = buffer.substr(0, size - 1);
      buffer.erase(0, size);
      handle_line(line);
    }
    drop(connection);
  }

  // The first line must be {"secret": the secret}, within the time allowed.
  asio::awaitable<bool> authenticate(std::shared_ptr<Connection> connection, std::string& buffer) {
    asio::steady_timer timer(io, timings.first_line);
    timer.async_wait([connection](boost::system::error_code ec) {
      boost::system::error_code ignored;
      if (!ec) connection->socket.close(ignored);
    });
    auto [ec, size] = co_await asio::async_read_until(connection->socket, asio::dynamic_buffer(buffer, kMaxFirstLine),
                                                      '\n', tuple_awaitable);
    timer.cancel();
    if (ec || !connection->socket.is_open()) co_return false;
    auto parsed = core::parse_json(std::string_view(buffer).substr(0, size - 1));
    buffer.erase(0, size);
    if (!parsed || !parsed->is_object()) co_return false;
    auto presented = parsed->find("secret");
    co_return presented != parsed->end() && presented->is_string() &&
        same_secret(presented->get_ref<const std::string&>(), secret);
  }

  void make_current(const std::shared_ptr<Connection>& connection) {
    std::lock_guard<std::mutex> guard(mu);
    if (conn) {
      boost::system::error_code ignored;
      conn->socket.close(ignored);
    }
    conn = connection;
  }

  void drop(const std::shared_ptr<Connection>& connection) {
    {
      std::lock_guard<std::mutex> guard(mu);
      if (conn == connection) conn.reset();
    }
    boost::system::error_code ignored;
    connection->socket.close(ignored);
  }

  void handle_line(std::string_view line) {
    auto parsed = core::parse_json(line);
    if (!parsed || !parsed->is_object()) return;
    std::int64_t id = 0;
    Reply reply;
    if (!core::ObjectReader(*parsed).integer("id", id).boolean("ok", reply.ok).text("error", reply.error).ok()) return;
    if (id != 0) {
      if (auto raw = core::raw_member(line, "result")) reply.result = std::string(*raw);
      deliver(id, std::move(reply));
      return;
    }
    std::string op, name;
    if (!core::ObjectReader(*parsed).text("op", op).text("browser", name).ok()) return;
    if (op == "hello") {
      remember_browser(name);
      send_company();
    } else if (op == "stop") {
      std::function<void()> stop;
      {
        std::lock_guard<std::mutex> guard(mu);
        stop = on_stop;
      }
      if (stop) stop();
    }
  }

  // Replies for ids nobody waits for (any more) are dropped.
  void deliver(std::int64_t id, Reply reply) {
    std::shared_ptr<Pending> pending;
    {
      std::lock_guard<std::mutex> guard(mu);
      auto found = waiting.find(id);
      if (found == waiting.end()) return;
      pending = std::move(found->second);
      waiting.erase(found);
    }
    pending->reply = std::move(reply);
    pending->arrived.notify();
  }

  void remember_browser(const std::string& name) {
    if (name != "chrome" && name != "edge") return;
    {
      std::lock_guard<std::mutex> guard(mu);
      if (browser == name) return;
      browser = name;
    }
    (void)core::write_private_file(dir / "browser", name + "\n");
  }

  void send_company() {
    std::function<Company()> give;
    {
      std::lock_guard<std::mutex> guard(mu);
      give = company;
    }
    if (!give) return;
    Company c = give();
    if (!is_bare_origin(c.origin)) return;
    write(json{{"device", c.device}, {"id", 0}, {"op", "company"}, {"origin", c.origin}});
  }

  // Starts a browser unless one was started within relaunch_after, then waits for the
  // extension until that launch's deadline.
  core::Status wake(const core::Context& ctx) {
    std::string remembered;
    bool launch = false;
    core::SteadyClock::time_point deadline;
    {
      std::lock_guard<std::mutex> guard(mu);
      auto now = core::SteadyClock::now();
      remembered = browser;
      if (!launched || now - *launched > timings.relaunch_after) {
        launched = now;
        launch = true;
      }
      deadline = *launched + timings.launch_wait;
    }
    if (launch && !detail::launch_browser(remembered)) return core::fail(no_extension_error());
    for (;;) {
      if (has_connection()) return {};
      if (core::SteadyClock::now() > deadline) return core::fail(not_installed_error());
      if (!ctx.sleep_for(timings.check_every)) return core::fail(not_installed_error());
    }
  }

  void close_listener() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }

  core::Status listen() {
    boost::system::error_code ec;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor.open(loopback.protocol(), ec);
    if (!ec) acceptor.bind(loopback, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      detail::close_on_exec(acceptor.native_handle());
      return {};
    }
    close_listener();
    return core::fail("listen tcp 127.0.0.1:0: " + ec.message());
  }
};

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  impl_->io.stop();
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    // Inside one of its own handlers: the thread ends when that returns, and lets go last.
    impl_->thread.detach();
  } else if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
}

core::Result<std::shared_ptr<Server>> Server::start(const std::filesystem::path& dir, Timings timings) {
  OLINK_CHECK(core::make_private_dir(dir));
  auto impl = std::make_shared<Impl>();
  impl->dir = dir;
  impl->timings = timings;
  OLINK_CHECK(impl->listen());
  try {
    impl->secret = hex(platform::random_bytes(32));
  } catch (const std::exception& e) {
    impl->close_listener();
    return core::fail(e.what());
  }
  if (auto remembered = core::read_file(dir / "browser")) impl->browser = std::string(core::trim(*remembered));
  ordered_json file;
  file["port"] = impl->acceptor.local_endpoint().port();
  file["secret"] = impl->secret;
  if (auto written = core::write_private_file(dir / "bridge.json", core::to_wire(file)); !written) {
    impl->close_listener();
    return core::fail(written.error());
  }
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  impl->thread = std::thread([impl] { impl->io.run(); });
  return std::shared_ptr<Server>(new Server(std::move(impl)));
}

void Server::on_stop(std::function<void()> fn) {
  std::lock_guard<std::mutex> guard(impl_->mu);
  impl_->on_stop = std::move(fn);
}

void Server::on_company(std::function<Company()> fn) {
  std::lock_guard<std::mutex> guard(impl_->mu);
  impl_->company = std::move(fn);
}

core::Result<ordered_json> Server::call(const core::Context& ctx, std::string_view operation,
                                        const json& arguments) {
  if (!connected()) OLINK_CHECK(impl_->wake(ctx));
  auto pending = std::make_shared<Pending>();
  std::int64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(impl_->mu);
    if (!impl_->conn) return core::fail(no_extension_error());
    id = ++impl_->next;
    impl_->waiting[id] = pending;
    if (!impl_->write_locked(json{{"args", arguments}, {"id", id}, {"op", std::string(operation)}})) {
      impl_->waiting.erase(id);
      return core::fail(no_extension_error());
    }
  }
  if (pending->arrived.wait(ctx) != core::SignalQueue::Wake::kSignal) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    impl_->waiting.erase(id);
    return core::fail("the browser did not answer in time");
  }
  Reply& reply = pending->reply;
  if (!reply.ok) return core::fail(std::move(reply.error));
  if (!reply.result) return ordered_json();
  // Part of a line that parsed within the depth limit already.
  return ordered_json::parse(*reply.result);
}

void Server::notify(std::string_view operation) { impl_->write(json{{"id", 0}, {"op", std::string(operation)}}); }

bool Server::connected() const { return impl_->has_connection(); }

void Server::close() {
  std::promise<void> closed;
  auto done = closed.get_future();
  asio::post(impl_->io, [this, &closed] {
    impl_->close_listener();
    closed.set_value();
  });
  done.wait();
}

}  // namespace olink::bridge
