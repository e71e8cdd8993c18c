// One relay connection: dial, authenticate, announce, serve calls, until it ends.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <future>

#include "core/decode.h"
#include "core/tasks.h"
#include "core/wire.h"
#include "network/tls.h"
#include "platform/sockets.h"
#include "relay/call_queue.h"
#include "relay/frames.h"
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

core::Status closed_error() { return core::fail("the connection is closed"); }

// Messages waiting to be written: pushed from any thread, written one at a time by
// the connection's writer. A send stays unanswered here while its message is being
// written, so that closing the outbox answers every send, that one included.
class Outbox {
 public:
  // `wake` tells the writer that a message arrived; it runs with the outbox locked.
  void set_wake(std::function<void()> wake) {
    std::lock_guard<std::mutex> guard(mu_);
    wake_ = std::move(wake);
  }

  // The future gives the outcome of the write; an error at once when the outbox is closed.
  std::future<core::Status> push(std::string text) {
    Done done(std::in_place);
    auto future = done->get_future();
    if (!add(text, done)) done->set_value(closed_error());
    return future;
  }

  // A message nobody waits for: no promise to make and answer (answering one costs a
  // system call).
  void push_quietly(std::string text) {
    Done none;
    (void)add(text, none);
  }

  struct Taken {
    std::string text;
    bool more = false;  // other messages wait behind it
  };

  // The oldest message, for the writer, who answers its send with `settle`; none when
  // nothing waits or a message is being written already. When nothing waits, the writer
  // counts as parked until the next push wakes it.
  std::optional<Taken> take() {
    std::lock_guard<std::mutex> guard(mu_);
    if (waiting_.empty()) parked_ = true;
    if (waiting_.empty() || writing_) return std::nullopt;
    Item item = std::move(waiting_.front());
    waiting_.pop_front();
    writing_.emplace(std::move(item.done));
    return Taken{std::move(item.text), !waiting_.empty()};
  }

  // Answers the send of the message taken last; nothing when closing answered it first.
  void settle(core::Status written) {
    std::lock_guard<std::mutex> guard(mu_);
    if (!writing_) return;
    if (*writing_) (*writing_)->set_value(std::move(written));
    writing_.reset();
  }

  bool closed() {
    std::lock_guard<std::mutex> guard(mu_);
    return closed_;
  }

  // Fails every unanswered send and every later one, and drops the wake-up: once this
  // returns, the outbox never calls into the connection again.
  void close() {
    std::lock_guard<std::mutex> guard(mu_);
    closed_ = true;
    wake_ = nullptr;
    if (writing_ && *writing_) (*writing_)->set_value(closed_error());
    writing_.reset();
    for (auto& item : waiting_) {
      if (item.done) item.done->set_value(closed_error());
    }
    waiting_.clear();
  }

 private:
  using Done = std::optional<std::promise<core::Status>>;  // none for a quiet message

  struct Item {
    std::string text;
    Done done;
  };

  // Takes the message over; false when the outbox is closed, and then `done` stays the
  // caller's to answer.
  bool add(std::string& text, Done& done) {
    std::lock_guard<std::mutex> guard(mu_);
    if (closed_) return false;
    waiting_.push_back({std::move(text), std::move(done)});
    // A writer at work takes this message in its turn: only a parked one needs waking.
    if (wake_ && parked_) {
      parked_ = false;
      wake_();
    }
    return true;
  }

  std::mutex mu_;
  std::deque<Item> waiting_;
  std::optional<Done> writing_;  // the message being written, while it is
  bool closed_ = false;
  bool parked_ = false;  // the writer found nothing to take and waits for a wake-up
  std::function<void()> wake_;
};

// The link sends each write without delay: a result of several frames would otherwise
// wait, frame after frame, for the service to acknowledge the one before (40 ms each).
// While messages wait behind the one being written, their frames are held back and go
// out together, a few messages at a time, where each would go alone.
class Batching {
 public:
  explicit Batching(asio::ip::tcp::socket& socket) : socket_(socket) {}

  void before(bool more_waiting) {
    if (held_ || !more_waiting) return;
    hold(true);
    held_ = true;
  }

  void after() {
    if (held_ && ++written_ == kMost) release();
  }

  // Sends what is held, as the writer runs out of messages.
  void release() {
    if (!held_) return;
    hold(false);
    held_ = false;
    written_ = 0;
  }

 private:
  static constexpr int kMost = 16;  // messages held back at most

  // A connection cut meanwhile has no socket left to set, and its number may be
  // another's by now.
  void hold(bool on) {
    if (socket_.is_open()) platform::hold_segments(static_cast<std::uintptr_t>(socket_.native_handle()), on);
  }

  asio::ip::tcp::socket& socket_;
  bool held_ = false;
  int written_ = 0;
};

// What the tasks of one connection share; they may outlive the connection itself.
struct Link {
  explicit Link(core::CancelScope scope) : scope(std::move(scope)) {}
  core::CancelScope scope;
  Outbox outbox;

  void send_quietly(const ordered_json& message) { outbox.push_quietly(core::to_wire(message)); }
};

// The threads the link's tasks run on, shared by its connections one after another.
struct Workers {
  CallQueue calls{kCallsAtOnce};
  core::Tasks announcers;
};

// A send that waits until the message is written; safe after the connection ended.
Send sender_of(std::shared_ptr<Link> link) {
  return [link](const ordered_json& message) { return link->outbox.push(core::to_wire(message)).get(); };
}

void run_call(const std::shared_ptr<Link>& link, const Handler& handle, const std::string& id,
              std::string_view payload, const nlohmann::json& parsed) {
  // A call that waited its turn past the end of its connection could not reply.
  if (link->scope.context().done()) return;
  link->send_quietly(reply_to(id, parse_call(payload, parsed), [&](const policy::Call& call) {
    return handle(link->scope.context(), call);
  }));
}

void announce_changes(const std::shared_ptr<Link>& link, core::SignalQueue& changed,
                      const std::function<Hello()>& hello) {
  while (changed.wait(link->scope.context()) == core::SignalQueue::Wake::kSignal) {
    link->send_quietly(hello_message(hello()));
  }
}

core::Error error_of(const boost::system::error_code& ec) { return {core::ErrorCode::kFailed, ec.message()}; }

using Executor = asio::io_context::executor_type;
using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<asio::ssl::stream<beast::tcp_stream>>;

// The socket for an address: TLS verified against the system's CA store for wss.
template <class Socket>
Socket open_socket(const Executor& executor, asio::ssl::context* tls) {
  if constexpr (std::is_same_v<Socket, TlsSocket>) {
    return Socket(executor, *tls);
  } else {
    return Socket(executor);
  }
}

// One connection, owned by its own tasks on the io_context (and the call of serve_on
// that runs them): it lives as long as any of them and ends with the io_context at the
// latest, so nothing outside that thread ever holds it.
template <class Socket>
class Connection : public std::enable_shared_from_this<Connection<Socket>> {
 public:
  Connection(const Executor& executor, std::shared_ptr<asio::ssl::context> tls, std::shared_ptr<Link> link,
             std::shared_ptr<const Options> options, std::function<void()> on_ready,
             std::shared_ptr<Workers> workers)
      : executor_(executor),
        tls_(std::move(tls)),
        ws_(open_socket<Socket>(executor, tls_.get())),
        link_(std::move(link)),
        options_(std::move(options)),
        on_ready_(std::move(on_ready)),
        workers_(std::move(workers)),
        wake_(executor),
        write_timer_(executor) {}

  void start(network::Url url) {
    asio::co_spawn(executor_, run(this->shared_from_this(), std::move(url)), asio::detached);
  }

  // Cuts the connection at once; its tasks then end.
  void cut() { beast::get_lowest_layer(ws_).close(); }

  const core::Status& result() const { return result_; }

 private:
  // `self` keeps the connection alive for as long as the coroutine runs.
  asio::awaitable<void> run(std::shared_ptr<Connection> self, network::Url url) {
    try {
      const network::Dial how{.ctx = link_->scope.context(),
                              .deadline = core::SteadyClock::now() + kDialTimeout,
                              .look_up = options_->look_up};
      co_await network::dial(ws_.next_layer(), url, how);
      beast::get_lowest_layer(ws_).expires_never();
      // Without delay: the writer batches messages itself. Refused, frames only wait longer.
      boost::system::error_code refused;
      beast::get_lowest_layer(ws_).socket().set_option(asio::ip::tcp::no_delay(true), refused);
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
    // Reaches the connection only through the io_context's thread, and only while it
    // is alive; the outbox drops this when it closes, before the io_context goes.
    link_->outbox.set_wake([executor = executor_, weak = this->weak_from_this()] {
      asio::post(executor, [weak] {
        if (auto alive = weak.lock()) alive->wake_.cancel();
      });
    });
    asio::co_spawn(executor_, write_loop(self), asio::detached);
    co_await read_loop();
  }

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
      // The flat buffer holds the frame in one piece: read where it lies.
      handle(std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
      buffer.consume(buffer.size());
    }
  }

  // The connection stays alive in the coroutine's copy of its argument while it runs.
  asio::awaitable<void> write_loop(std::shared_ptr<Connection> /*self*/) {
    Batching batching(beast::get_lowest_layer(ws_).socket());
    while (!link_->outbox.closed()) {
      while (auto taken = link_->outbox.take()) {
        batching.before(taken->more);
        watch_write(taken->text.size());
        auto [ec, size] = co_await ws_.async_write(asio::buffer(taken->text), tuple_awaitable);
        write_due_ = kNoWrite;
        if (ec) {
          link_->outbox.settle(core::fail(error_of(ec)));
          // A frame cut short leaves the stream unusable: the connection ends.
          cut();
          link_->outbox.close();
          co_return;
        }
        link_->outbox.settle({});
        batching.after();
      }
      batching.release();
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(tuple_awaitable);
    }
  }

  // A write not done by its deadline cuts the connection. The timer is set again only
  // when it would come due after this write's deadline: setting it costs a system call,
  // and writes follow each other far faster than they come due.
  void watch_write(std::size_t size) {
    write_due_ = asio::steady_timer::clock_type::now() + write_deadline(size);
    if (!watching_ || write_timer_.expiry() > write_due_) watch_until(write_due_);
  }

  void watch_until(asio::steady_timer::time_point due) {
    watching_ = true;
    write_timer_.expires_at(due);
    write_timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
      // Set again meanwhile: the newer wait watches.
      if (ec) return;
      self->watching_ = false;
      if (self->write_due_ == kNoWrite) return;
      if (asio::steady_timer::clock_type::now() >= self->write_due_) {
        self->cut();
      } else {
        self->watch_until(self->write_due_);
      }
    });
  }

  void handle(std::string_view text) {
    auto frame = read_frame(text);
    if (!frame) return;
    const std::string& type = frame->type;
    if (type == "challenge") {
      ordered_json auth;
      auth["signature"] = keys::sign(options_->key, frame->nonce);
      auth["type"] = "auth";
      link_->send_quietly(auth);
    } else if (type == "ready" && !ready_) {
      // Once per connection: one announcer, however often the service says "ready".
      ready_ = true;
      link_->send_quietly(hello_message(options_->hello()));
      start_announcer();
      if (on_ready_) on_ready_();
    } else if (type == "watch") {
      if (options_->watch) options_->watch(link_->scope.context(), frame->on, sender_of(link_));
    } else if (type == "call") {
      workers_->calls.run([link = link_, options = options_, id = std::move(frame->id),
                           payload = std::move(frame->payload), parsed = std::move(frame->payload_value)] {
        run_call(link, options->handle, id, payload, parsed);
      });
    }
  }

  void start_announcer() {
    if (!options_->changed) return;
    workers_->announcers.run([link = link_, options = options_] {
      announce_changes(link, *options->changed, options->hello);
    });
  }

  // Closes at once, without a closing handshake, and stops the connection's tasks.
  // The stream's own idle timer would keep the loop alive: stop it as well.
  void finish(core::Error error) {
    result_ = core::fail(std::move(error));
    cut();
    link_->outbox.close();
    link_->scope.cancel();
    executor_.context().stop();
  }

  Executor executor_;
  std::shared_ptr<asio::ssl::context> tls_;  // before the socket, which uses it
  Socket ws_;
  std::shared_ptr<Link> link_;
  std::shared_ptr<const Options> options_;
  std::function<void()> on_ready_;
  std::shared_ptr<Workers> workers_;
  static constexpr auto kNoWrite = asio::steady_timer::time_point::max();

  asio::steady_timer wake_;
  asio::steady_timer write_timer_;
  asio::steady_timer::time_point write_due_ = kNoWrite;  // of the write under way
  bool watching_ = false;                                // write_timer_ is set
  core::Status result_;
  bool ready_ = false;
};

template <class Socket>
core::Status serve_on(asio::io_context& io, std::shared_ptr<asio::ssl::context> tls, const core::Context& ctx,
                      const network::Url& url, const std::shared_ptr<const Options>& options,
                      const std::function<void()>& on_ready, const std::shared_ptr<Workers>& workers) {
  auto link = std::make_shared<Link>(core::with_cancel(ctx));
  auto connection =
      std::make_shared<Connection<Socket>>(io.get_executor(), std::move(tls), link, options, on_ready, workers);
  connection->start(url);
  // The thread that ends the context may let go of this only after the io_context is
  // gone: it must not own the connection.
  auto watch = network::on_cancel(link->scope.context(), io.get_executor(),
                                  [weak = std::weak_ptr(connection)] {
                                    if (auto alive = weak.lock()) alive->cut();
                                  });
  io.run();
  // Before the io_context goes: sends still waiting fail, and the outbox lets go of it.
  link->outbox.close();
  link->scope.cancel();
  return connection->result();
}

// One connection; its calls run on `workers`, which outlive single connections.
core::Status serve_with(const core::Context& ctx, const std::shared_ptr<const Options>& options,
                        const std::function<void()>& on_ready, const std::shared_ptr<Workers>& workers) {
  OLINK_TRY(url, network::parse_url(address(options->url, options->device_id)));
  asio::io_context io;
  if (!url.tls()) return serve_on<PlainSocket>(io, nullptr, ctx, url, options, on_ready, workers);
  return serve_on<TlsSocket>(io, network::client_tls(), ctx, url, options, on_ready, workers);
}

}  // namespace

core::Status serve(const core::Context& ctx, const Options& options, const std::function<void()>& on_ready) {
  return serve_with(ctx, std::make_shared<const Options>(options), on_ready, std::make_shared<Workers>());
}

core::Status run(const core::Context& ctx, const Options& options) {
  auto delay = 1s;
  const auto on_ready = [&] {
    delay = 1s;
    options.log("Connected. Orvane can reach this computer.");
    if (options.on_state) options.on_state(true);
  };
  const auto shared_options = std::make_shared<const Options>(options);
  const auto workers = std::make_shared<Workers>();
  for (;;) {
    core::Status ended = serve_with(ctx, shared_options, on_ready, workers);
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
