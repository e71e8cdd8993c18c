// The relay link against a relay on loopback that each test drives step by step.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>

#include "core/decode.h"
#include "relay/relay.h"
#include "testing/testing.h"

namespace olink::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;
using nlohmann::json;

// Long enough never to pass in a run that works; only a broken one waits this long.
constexpr auto kHang = 60s;

// Runs one asynchronous step on the test's thread until it completes, or gives
// timed_out when it does not within kHang.
template <class Start>
boost::system::error_code step(asio::io_context& io, Start start) {
  auto result = std::make_shared<std::optional<boost::system::error_code>>();
  start([result](boost::system::error_code ec, auto&&...) { *result = ec; });
  io.restart();
  io.run_for(kHang);
  return result->value_or(asio::error::timed_out);
}

// One connection the link made to the loopback relay.
class Peer {
 public:
  Peer(asio::io_context& io, tcp::socket socket) : io_(io), ws_(std::move(socket)) {}

  // Completes the WebSocket handshake; gives the Host header of the upgrade.
  std::string accept() {
    http::request<http::string_body> upgrade;
    EXPECT_FALSE(step(io_, [&](auto done) { http::async_read(ws_.next_layer(), buffer_, upgrade, done); }));
    EXPECT_FALSE(step(io_, [&](auto done) { ws_.async_accept(upgrade, done); }));
    ws_.text(true);
    return std::string(upgrade[http::field::host]);
  }

  void send(std::string text) {
    out_ = std::move(text);
    EXPECT_FALSE(step(io_, [&](auto done) { ws_.async_write(asio::buffer(out_), done); }));
  }
  void send(const json& message) { send(message.dump()); }

  // The next message as JSON; none once the connection ended.
  std::optional<json> read() {
    buffer_.clear();
    if (step(io_, [&](auto done) { ws_.async_read(buffer_, done); })) return std::nullopt;
    return json::parse(beast::buffers_to_string(buffer_.data()));
  }

  // Messages until one of `type` (and `id`, when given) arrives; those before it.
  std::vector<json> read_until(std::string_view type, std::string_view id = "") {
    std::vector<json> before;
    while (auto message = read()) {
      if ((*message)["type"] == type && (id.empty() || (*message)["id"] == id)) return before;
      before.push_back(std::move(*message));
    }
    ADD_FAILURE() << "the connection ended before a " << type << " " << id;
    return before;
  }

  // Waits until the link has begun writing another message, without reading it.
  void wait_for_bytes() {
    EXPECT_FALSE(step(io_, [&](auto done) { ws_.next_layer().async_wait(tcp::socket::wait_read, done); }));
  }

  // A close frame with `code`, then the TCP connection reset at once, without waiting
  // for the link's answer.
  void close_and_drop(std::uint16_t code) {
    // Without it the frame may wait behind the unacknowledged upgrade answer, and the
    // reset would throw it away unsent.
    ws_.next_layer().set_option(tcp::no_delay(true));
    const unsigned char frame[] = {0x88, 2, static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    asio::write(ws_.next_layer(), asio::buffer(frame));
    drop();
  }

  // Resets the TCP connection, without a close frame.
  void drop() {
    ws_.next_layer().set_option(asio::socket_base::linger(true, 0));
    ws_.next_layer().close();
  }

 private:
  asio::io_context& io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::string out_;
};

class LoopbackRelay {
 public:
  // Listens on `address`; none when the system has no such address.
  static std::unique_ptr<LoopbackRelay> on(const char* address) {
    auto relay = std::make_unique<LoopbackRelay>();
    try {
      tcp::endpoint at(asio::ip::make_address(address), 0);
      relay->acceptor_.open(at.protocol());
      relay->acceptor_.bind(at);
      relay->acceptor_.listen();
    } catch (const boost::system::system_error&) {
      return nullptr;
    }
    return relay;
  }

  // The relay's base address, as the configuration holds it.
  std::string url() const {
    auto at = acceptor_.local_endpoint();
    std::string host = at.address().is_v6() ? "[" + at.address().to_string() + "]" : at.address().to_string();
    return "http://" + host + ":" + std::to_string(at.port());
  }

  // The next connection of the link.
  std::unique_ptr<Peer> accept() {
    tcp::socket socket(io_);
    if (step(io_, [&](auto done) { acceptor_.async_accept(socket, done); })) return nullptr;
    return std::make_unique<Peer>(io_, std::move(socket));
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
};

json call(std::string_view id, std::string_view name) {
  return {{"type", "call"}, {"id", id}, {"payload", {{"params", {{"name", name}}}}}};
}

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    relay = LoopbackRelay::on("127.0.0.1");
    ASSERT_TRUE(relay);
    options = {.url = relay->url(),
               .device_id = "dev-1",
               .key = *keys::from_seed(std::string(32, 's')),
               .handle = [](const core::Context&, const policy::Call& call) -> policy::Answer { return call.name; },
               .hello = [] { return Hello{.level = 1, .version = "test"}; },
               .log = [](const std::string&) {},
               // A lost connection ends the run instead of waiting to retry.
               .sleep = [](const core::Context&, std::chrono::seconds) { return false; }};
  }

  void TearDown() override {
    scope.cancel();
    if (link.valid()) {
      ASSERT_EQ(link.wait_for(kHang), std::future_status::ready);
    }
  }

  // Starts the link and gives its connection, handshake done.
  std::unique_ptr<Peer> connect() {
    link = std::async(std::launch::async, [this] { return run(scope.context(), options); });
    auto peer = relay->accept();
    if (peer) host = peer->accept();
    return peer;
  }

  // Starts the link and brings it to "ready".
  std::unique_ptr<Peer> ready() {
    auto peer = connect();
    peer->send(json{{"type", "ready"}});
    peer->read_until("hello");
    return peer;
  }

  std::unique_ptr<LoopbackRelay> relay;
  Options options;
  core::CancelScope scope = core::with_cancel(core::Context::background());
  std::future<core::Status> link;
  std::string host;
};

// The service may drop the connection right after its close frame.
TEST_F(Loopback, RevokedWhenThe4003CloseComesWithADroppedConnection) {
  for (int round = 0; round < 10; ++round) {
    auto peer = connect();
    ASSERT_TRUE(peer);
    peer->close_and_drop(4003);
    ASSERT_EQ(link.wait_for(kHang), std::future_status::ready);
    auto ended = link.get();
    ASSERT_FALSE(ended) << "round " << round;
    EXPECT_TRUE(ended.error().is(revoked_error())) << ended.error().text;
  }
}

TEST_F(Loopback, ARepeatedReadyIsIgnored) {
  options.changed = std::make_shared<core::SignalQueue>();
  auto peer = ready();
  const std::size_t threads = olink::testing::thread_count();
  for (int i = 0; i < 200; ++i) peer->send(json{{"type", "ready"}});
  peer->send(call("after", "echo"));
  // The link answers in order: a hello for any of those "ready" would come first.
  EXPECT_EQ(peer->read_until("result", "after").size(), 0u);
  // Each announcer is a thread until the connection ends.
  EXPECT_LT(olink::testing::thread_count(), threads + 20);
  options.changed->notify();
  EXPECT_EQ(peer->read()->at("type"), "hello");
}

// Calls that wait for something, one released at a time by the test.
class Gate {
 public:
  void enter(const std::string& name) {
    std::unique_lock<std::mutex> lock(mu_);
    started_.push_back(name);
    most_at_once_ = std::max(most_at_once_, ++running_);
    cv_.notify_all();
    cv_.wait_for(lock, kHang, [&] { return open_ || released_.contains(name); });
    --running_;
  }
  void release(const std::string& name) {
    std::lock_guard<std::mutex> guard(mu_);
    released_.insert(name);
    cv_.notify_all();
  }
  // Lets every call through, also those still to come.
  void open() {
    std::lock_guard<std::mutex> guard(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until `count` calls have started; gives the names in the order they started.
  std::vector<std::string> started(std::size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, kHang, [&] { return started_.size() >= count; });
    return started_;
  }
  std::size_t most_at_once() {
    std::lock_guard<std::mutex> guard(mu_);
    return most_at_once_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> started_;
  std::set<std::string> released_;
  std::size_t running_ = 0;
  std::size_t most_at_once_ = 0;
  bool open_ = false;
};

// Opens the gate when the test ends, however it ends: calls never outlive it waiting.
struct OpenAtEnd {
  std::shared_ptr<Gate> gate;
  ~OpenAtEnd() { gate->open(); }
};

TEST_F(Loopback, CallsBeyondTheBoundWaitTheirTurnInOrder) {
  auto gate = std::make_shared<Gate>();
  OpenAtEnd open_at_end{gate};
  options.handle = [gate](const core::Context&, const policy::Call& call) -> policy::Answer {
    gate->enter(call.name);
    return call.name;
  };
  auto peer = ready();
  constexpr std::size_t kWaiting = 5;
  const std::size_t total = kCallsAtOnce + kWaiting;
  for (std::size_t i = 0; i < total; ++i) peer->send(call("id", "c" + std::to_string(i)));
  ASSERT_EQ(gate->started(kCallsAtOnce).size(), kCallsAtOnce);
  // Each call that ends hands its place to the next waiting one, oldest first.
  for (std::size_t i = 0; i < kWaiting; ++i) {
    gate->release("c" + std::to_string(i));
    auto started = gate->started(kCallsAtOnce + i + 1);
    ASSERT_EQ(started.size(), kCallsAtOnce + i + 1);
    EXPECT_EQ(started.back(), "c" + std::to_string(kCallsAtOnce + i));
  }
  for (std::size_t i = 0; i < total; ++i) gate->release("c" + std::to_string(i));
  for (std::size_t i = 0; i < total; ++i) peer->read_until("result");
  EXPECT_EQ(gate->most_at_once(), kCallsAtOnce);
}

// More than the loopback socket buffers hold: its write cannot finish while the relay
// reads nothing.
constexpr std::size_t kStuckSize = 32 << 20;

// The send function the link hands to the live stream, once the relay asked for it.
std::future<Send> stream_send(Options& options) {
  auto handed = std::make_shared<std::promise<Send>>();
  options.watch = [handed](const core::Context&, bool on, Send send) {
    if (on) handed->set_value(std::move(send));
  };
  return handed->get_future();
}

// A send in the middle of being written when its connection ends gets an error, never
// a hang or a broken promise, however the connection ends.
TEST_F(Loopback, ASendBeingWrittenWhenTheConnectionEndsFails) {
  struct Case {
    const char* how;
    std::function<void(Peer& peer)> end;
  };
  const Case cases[] = {
      {"the link's context ends", [this](Peer&) { scope.cancel(); }},
      {"the relay drops the connection", [](Peer& peer) { peer.drop(); }},
  };
  nlohmann::ordered_json stuck;
  stuck["type"] = "frame";
  stuck["data"] = std::string(kStuckSize, 'x');
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      scope = core::with_cancel(core::Context::background());
      auto handed = stream_send(options);
      auto peer = ready();
      peer->send(json{{"type", "watch"}, {"on", true}});
      ASSERT_EQ(handed.wait_for(kHang), std::future_status::ready) << c.how;
      auto sending = std::async(std::launch::async, [send = handed.get(), &stuck] { return send(stuck); });
      peer->wait_for_bytes();
      c.end(*peer);
      ASSERT_EQ(sending.wait_for(kHang), std::future_status::ready) << c.how << ": the send hung";
      core::Status sent;
      try {
        sent = sending.get();
      } catch (const std::future_error& e) {
        ADD_FAILURE() << c.how << ": " << e.what();
        continue;
      }
      EXPECT_FALSE(sent) << c.how;
      ASSERT_EQ(link.wait_for(kHang), std::future_status::ready) << c.how;
      link.get();
    }
  }
}

// A write the relay does not take within its deadline ends the connection, however many
// writes went through before it: its send fails and the link returns.
TEST_F(Loopback, AWriteNotTakenInTimeEndsTheConnection) {
  if (olink::testing::under_wine()) {
    GTEST_SKIP() << "under Wine a write to a peer that reads nothing is never given up "
                    "(so it was with the timer set for each write too)";
  }
  auto handed = stream_send(options);
  auto peer = ready();
  peer->send(json{{"type", "watch"}, {"on", true}});
  ASSERT_EQ(handed.wait_for(kHang), std::future_status::ready);
  nlohmann::ordered_json chunk;
  chunk["type"] = "frame";
  chunk["data"] = std::string(64 << 10, 'x');  // the shortest deadline, 10 s
  // The relay reads nothing from here on: the socket buffers fill, then a write stalls.
  auto sending = std::async(std::launch::async, [send = handed.get(), &chunk] {
    core::Status sent;
    while (sent) sent = send(chunk);
    return sent;
  });
  const bool given_up = sending.wait_for(kHang) == std::future_status::ready;
  if (!given_up) scope.cancel();  // ends the send, so that the test itself can end
  ASSERT_TRUE(given_up) << "the stalled write was never given up";
  EXPECT_FALSE(sending.get());
  ASSERT_EQ(link.wait_for(kHang), std::future_status::ready);
  link.get();
}

// Connections ended by a context cancelled on another thread: whatever that thread
// still holds of the connection's watch once the link has returned, it never reaches
// into the connection's io_context, which is gone by then.
TEST_F(Loopback, EndedFromAnotherThreadManyTimes) {
  for (int round = 0; round < 1000; ++round) {
    scope = core::with_cancel(core::Context::background());
    auto peer = ready();
    std::thread([cancel = scope.canceler()] { cancel(); }).join();
    ASSERT_EQ(link.wait_for(kHang), std::future_status::ready) << "round " << round;
    EXPECT_TRUE(link.get()) << "round " << round;
  }
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A malformed message is ignored, however deep it nests, and the link keeps working.
TEST_F(Loopback, DeeplyNestedMessagesAreIgnored) {
  auto peer = ready();
  const std::string deep = nested(1'000'000);
  const std::string messages[] = {
      R"({"type":"call","id":"deep","payload":)" + deep + "}",
      R"({"type":"call","id":"deep","payload":{"params":{"name":"x"}},"extra":)" + deep + "}",
      R"({"type":"challenge","nonce":"n","extra":)" + deep + "}",
      deep,
  };
  for (const auto& message : messages) {
    peer->send(message);
    peer->send(call("after", "echo"));
    for (const json& before : peer->read_until("result", "after")) ADD_FAILURE() << before.dump();
  }
}

// An IPv6 literal goes in brackets into the Host header.
TEST_F(Loopback, HostHeaderOfAnIpv6Relay) {
  relay = LoopbackRelay::on("::1");
  if (!relay) GTEST_SKIP() << "no IPv6 loopback address";
  options.url = relay->url();
  ASSERT_TRUE(connect());
  EXPECT_EQ(host, relay->url().substr(std::string_view("http://").size()));
  EXPECT_TRUE(host.starts_with("[::1]:")) << host;
}

// A name lookup that never answers does not hold the link: cancelling ends the run.
TEST_F(Loopback, CancelledWhileTheNameLookupHangs) {
  auto hung = std::make_shared<std::promise<void>>();
  auto released = hung->get_future().share();
  auto asked = std::make_shared<std::promise<void>>();
  options.url = "https://relay.orvane.test";
  options.look_up = [released, asked](const std::string&) -> core::Result<std::vector<std::string>> {
    asked->set_value();
    released.wait();
    return std::vector<std::string>{};
  };
  link = std::async(std::launch::async, [this] { return run(scope.context(), options); });
  ASSERT_EQ(asked->get_future().wait_for(kHang), std::future_status::ready);
  scope.cancel();
  EXPECT_EQ(link.wait_for(kHang), std::future_status::ready) << "the lookup held the link";
  hung->set_value();
}

}  // namespace
}  // namespace olink::relay
