// One relay connection: dial, authenticate, announce, serve calls, until it ends.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <future>
#include <thread>

#include "core/decode.h"
#include "core/wire.h"
#include "network/tls.h"
#include "relay/call_queue.h"
#include "relay/relay.h"

namespace olink::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

namespace {

constexpr std::size_t kReadLimit = 8 * 1024 * 1024;
constexpr auto kDialTimeout = 30s;
// A ping goes out after half of this without any incoming frame; the link counts as
// lost when the whole of it passes in silence.
constexpr auto kIdleTimeout = 60s;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// 10 s, plus 1 s for every full 256 KiB, at most 55 s.
std::chrono::seconds write_deadline(std::size_t size) {
  return std::min<std::chrono::seconds>(10s + std::chrono::seconds(size / 262144), 55s);
}

// Messages waiting to be written: pushed from any thread, drained by the writer.
class Outbox {
 public:
  struct Item {
    std::string text;
    std::promise<core::Status> done;
  };

  void set_wake(std::function<void()> wake) {
    std::lock_guard<std::mutex> guard(mu_);
    wake_ = std::move(wake);
  }

  std::future<core::Status> push(std::string text) {
    std::promise<core::Status> done;
    auto future = done.get_future();
    std::lock_guard<std::mutex> guard(mu_);
    if (closed_) {
      done.set_value(core::fail("the connection is closed"));
      return future;
    }
    items_.push_back({std::move(text), std::move(done)});
    if (wake_) wake_();
    return future;
  }

  std::optional<Item> pop() {
    std::lock_guard<std::mutex> guard(mu_);
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  bool closed() {
    std::lock_guard<std::mutex> guard(mu_);
    return closed_;
  }

  void close() {
    std::lock_guard<std::mutex> guard(mu_);
    closed_ = true;
    wake_ = nullptr;
    for (auto& item : items_) item.done.set_value(core::fail("the connection is closed"));
    items_.clear();
  }

 private:
  std::mutex mu_;
  std::deque<Item> items_;
  bool closed_ = false;
  std::function<void()> wake_;
};

// What the tasks of one connection share; they may outlive the connection itself.
struct Link {
  explicit Link(core::CancelScope scope) : scope(std::move(scope)) {}
  core::CancelScope scope;
  Outbox outbox;

  void send_quietly(const ordered_json& message) { (void)outbox.push(core::to_wire(message)); }
};

// A send that waits until the message is written; safe after the connection ended.
Send sender_of(std::shared_ptr<Link> link) {
  return [link](const ordered_json& message) { return link->outbox.push(core::to_wire(message)).get(); };
}

// The call of a "call" payload; none when it is malformed or names no tool.
std::optional<policy::Call> parse_call(std::string_view payload) {
  auto parsed = core::parse_json(payload);
  if (!parsed) return std::nullopt;
  policy::Call call;
  core::ObjectReader reader(*parsed);
  reader.object("params", [&](const nlohmann::json& params) { return core::ObjectReader(params).text("name", call.name).ok(); })
      .integer("level", call.level);
  if (!reader.ok() || call.name.empty()) return std::nullopt;
  if (auto params = core::raw_member(payload, "params")) {
    call.arguments = std::string(core::raw_member(*params, "arguments").value_or(""));
  }
  call.approval = std::string(core::raw_member(payload, "approval").value_or(""));
  return call;
}

void run_call(std::shared_ptr<Link> link, Handler handle, std::string id, std::string payload) {
  // A call that waited its turn past the end of its connection could not reply.
  if (link->scope.context().done()) return;
  auto call = parse_call(payload);
  ordered_json reply;
  if (!call) {
    reply["error"] = "invalid call";
    reply["id"] = id;
  } else if (auto answer = handle(link->scope.context(), *call)) {
    reply["id"] = id;
    reply["result"] = std::move(*answer);
  } else {
    reply["error"] = answer.error().text;
    reply["id"] = id;
  }
  reply["type"] = "result";
  link->send_quietly(reply);
}

void announce_changes(std::shared_ptr<Link> link, std::shared_ptr<core::SignalQueue> changed,
                      std::function<Hello()> hello) {
  while (changed->wait(link->scope.context()) == core::SignalQueue::Wake::kSignal) {
    link->send_quietly(hello_message(hello()));
  }
}

core::Error error_of(const boost::system::error_code& ec) { return {core::ErrorCode::kFailed, ec.message()}; }

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<asio::ssl::stream<beast::tcp_stream>>;

template <class Socket>
class Connection {
 public:
  Connection(asio::io_context& io, Socket& ws, const Options& options, std::shared_ptr<Link> link,
             const std::function<void()>& on_ready, CallQueue& calls)
      : io_(io), ws_(ws), options_(options), link_(std::move(link)), on_ready_(on_ready), calls_(calls), wake_(io),
        write_timer_(io) {}

  core::Status result() const { return result_; }

  asio::awaitable<void> run(network::Url url) {
    try {
      const network::Dial how{.ctx = link_->scope.context(),
                              .deadline = core::SteadyClock::now() + kDialTimeout,
                              .look_up = options_.look_up};
      co_await network::dial(ws_.next_layer(), url, how);
      beast::get_lowest_layer(ws_).expires_never();
      ws_.set_option(websocket::stream_base::timeout{kDialTimeout, kIdleTimeout, true});
      ws_.read_message_max(kReadLimit);
      // A named value: GCC 12 destroys temporaries of a co_await expression twice.
      const std::string host = network::host_header(url);
      co_await ws_.async_handshake(host, url.target, asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      finish(error_of(e.code()));
      co_return;
    }
    ws_.text(true);
    link_->outbox.set_wake([this] { asio::post(io_, [this] { wake_.cancel(); }); });
    asio::co_spawn(io_, write_loop(), asio::detached);
    co_await read_loop();
  }

 private:
  asio::awaitable<void> read_loop() {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, size] = co_await ws_.async_read(buffer, tuple_awaitable);
      if (ec) {
        // The service may drop the connection right after its close frame, so a
        // received 4003 counts whatever the read then failed with.
        if (ws_.reason().code == 4003) {
          finish(revoked_error());
        } else {
          finish(error_of(ec));
        }
        co_return;
      }
      handle(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
    }
  }

  asio::awaitable<void> write_loop() {
    while (!link_->outbox.closed()) {
      while (auto item = link_->outbox.pop()) {
        write_timer_.expires_after(write_deadline(item->text.size()));
        write_timer_.async_wait([this](boost::system::error_code ec) {
          if (!ec) beast::get_lowest_layer(ws_).close();
        });
        auto [ec, size] = co_await ws_.async_write(asio::buffer(item->text), tuple_awaitable);
        write_timer_.cancel();
        if (ec) {
          item->done.set_value(core::fail(error_of(ec)));
          // A frame cut short leaves the stream unusable: the connection ends.
          beast::get_lowest_layer(ws_).close();
          link_->outbox.close();
          co_return;
        }
        item->done.set_value({});
      }
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(tuple_awaitable);
    }
  }

  void handle(const std::string& text) {
    auto parsed = core::parse_json(text);
    if (!parsed || !parsed->is_object()) return;
    std::string type, nonce, id;
    bool on = false;
    core::ObjectReader reader(*parsed);
    reader.text("type", type).text("nonce", nonce).text("id", id).boolean("on", on);
    if (!reader.ok()) return;
    if (type == "challenge") {
      ordered_json auth;
      auth["signature"] = keys::sign(options_.key, nonce);
      auth["type"] = "auth";
      link_->send_quietly(auth);
    } else if (type == "ready" && !ready_) {
      // Once per connection: one announcer, however often the service says "ready".
      ready_ = true;
      link_->send_quietly(hello_message(options_.hello()));
      if (options_.changed) std::thread(announce_changes, link_, options_.changed, options_.hello).detach();
      if (on_ready_) on_ready_();
    } else if (type == "watch") {
      if (options_.watch) options_.watch(link_->scope.context(), on, sender_of(link_));
    } else if (type == "call") {
      std::string payload(core::raw_member(text, "payload").value_or(""));
      calls_.run([link = link_, handle = options_.handle, id, payload = std::move(payload)] {
        run_call(link, handle, id, payload);
      });
    }
  }

  // Closes at once, without a closing handshake, and stops the connection's tasks.
  // The stream's own idle timer would keep the loop alive: stop it as well.
  void finish(core::Error error) {
    result_ = core::fail(std::move(error));
    beast::get_lowest_layer(ws_).close();
    link_->outbox.close();
    link_->scope.cancel();
    io_.stop();
  }

  asio::io_context& io_;
  Socket& ws_;
  const Options& options_;
  std::shared_ptr<Link> link_;
  const std::function<void()>& on_ready_;
  CallQueue& calls_;
  asio::steady_timer wake_;
  asio::steady_timer write_timer_;
  core::Status result_;
  bool ready_ = false;
};

template <class Socket>
core::Status serve_on(asio::io_context& io, Socket& ws, const core::Context& ctx, const Options& options,
                      const std::function<void()>& on_ready, const network::Url& url, CallQueue& calls) {
  auto link = std::make_shared<Link>(core::with_cancel(ctx));
  Connection<Socket> connection(io, ws, options, link, on_ready, calls);
  asio::co_spawn(io, connection.run(url), asio::detached);
  auto watch = network::on_cancel(link->scope.context(), io.get_executor(),
                                  [&ws] { beast::get_lowest_layer(ws).close(); });
  io.run();
  link->outbox.close();
  link->scope.cancel();
  return connection.result();
}

// Calls run in the queue, which outlives single connections.
core::Status serve_with(const core::Context& ctx, const Options& options, const std::function<void()>& on_ready,
                        CallQueue& calls) {
  auto url = network::parse_url(address(options.url, options.device_id));
  if (!url) return core::fail(url.error());
  asio::io_context io;
  if (!url->tls()) {
    PlainSocket ws(io);
    return serve_on(io, ws, ctx, options, on_ready, *url, calls);
  }
  auto tls = network::client_tls();
  TlsSocket ws(io, *tls);
  return serve_on(io, ws, ctx, options, on_ready, *url, calls);
}

}  // namespace

core::Status serve(const core::Context& ctx, const Options& options, const std::function<void()>& on_ready) {
  CallQueue calls(kCallsAtOnce);
  return serve_with(ctx, options, on_ready, calls);
}

core::Status run(const core::Context& ctx, const Options& options) {
  auto delay = 1s;
  const auto on_ready = [&] {
    delay = 1s;
    options.log("Connected. Orvane can reach this computer.");
    if (options.on_state) options.on_state(true);
  };
  CallQueue calls(kCallsAtOnce);
  for (;;) {
    core::Status ended = serve_with(ctx, options, on_ready, calls);
    if (options.on_state) options.on_state(false);
    if (ctx.done()) return {};
    if (!ended && ended.error().is(revoked_error())) return core::fail(revoked_error());
    options.log("Connection lost; retrying in " + duration_text(delay) + ".");
    bool waited = options.sleep ? options.sleep(ctx, delay) : ctx.sleep_for(delay);
    if (!waited) return {};
    if (delay < 60s) delay *= 2;
  }
}

}  // namespace olink::relay
