#include "peer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>

#include "core/base64.h"
#include "core/decode.h"
#include "core/wire.h"
#include "keys/keys.h"
#include "platform/random.h"
#include "service.h"

namespace olink::devservice {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

Peer::Peer(Service& service, std::string device_id, Socket socket)
    : service_(service),
      device_id_(std::move(device_id)),
      socket_(std::move(socket)),
      wake_(service.io()),
      write_timer_(service.io()) {}

void Peer::send(std::string text) {
  if (closed_) return;
  outbox_.push_back({std::move(text)});
  wake_.cancel();
}

asio::awaitable<void> Peer::write_loop() {
  auto self = shared_from_this();
  while (!closed_) {
    while (!outbox_.empty() && !closed_) {
      Out out = std::move(outbox_.front());
      outbox_.pop_front();
      if (out.close != 0) {
        closed_ = true;
        co_await socket_.async_close(websocket::close_reason(out.close), tuple_awaitable);
        co_return;
      }
      write_timer_.expires_after(service_.io_timeout());
      write_timer_.async_wait([self](boost::system::error_code ec) {
        if (!ec) beast::get_lowest_layer(self->socket_).close();
      });
      auto [ec, n] = co_await socket_.async_write(asio::buffer(out.text), tuple_awaitable);
      write_timer_.cancel();
      if (ec) {
        closed_ = true;
        co_return;
      }
    }
    wake_.expires_at(asio::steady_timer::time_point::max());
    co_await wake_.async_wait(tuple_awaitable);
  }
}

asio::awaitable<void> Peer::run() {
  auto self = shared_from_this();
  socket_.text(true);
  asio::co_spawn(service_.io(), write_loop(), asio::detached);
  nonce_ = core::base64url_encode(platform::random_bytes(24));
  send(core::to_wire(nlohmann::json{{"type", "challenge"}, {"nonce", nonce_}}));
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await socket_.async_read(buffer, tuple_awaitable);
    if (ec) break;
    on_message(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
  }
  closed_ = true;
  wake_.cancel();
  for (auto& [id, pending] : pending_) pending->timer.cancel();
  if (Device* device = service_.find(device_id_); device && device->peer.get() == this) device->peer.reset();
}

void Peer::on_message(const std::string& text) {
  auto message = core::parse_json(text);
  if (!message || !message->is_object()) return;
  std::string type, signature, id;
  if (!core::ObjectReader(*message).text("type", type).text("signature", signature).text("id", id).ok()) return;
  if (type == "auth" && !ready_) {
    authenticate(signature);
    return;
  }
  if (!ready_) return;  // nothing counts before the device has proved who it is
  Device& device = *service_.find(device_id_);
  if (type == "hello") {
    device.hellos.push_back(*message);
  } else if (type == "result") {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    it->second->result = *message;
    it->second->timer.cancel();
  } else if (type == "frame" || type == "watching") {
    device.stream.push_back(*message);
  }
}

void Peer::authenticate(const std::string& signature) {
  Device& device = *service_.find(device_id_);
  if (!device.may_connect()) {
    close_with(4003);
    return;
  }
  auto raw = core::base64url_decode(signature);
  auto key = core::base64url_decode(device.public_key);
  if (!raw || !key || !keys::verify(*key, nonce_, *raw)) {
    close_with(websocket::close_code::policy_error);
    return;
  }
  ready_ = true;
  device.peer = shared_from_this();
  ++device.connections;
  send(R"({"type":"ready"})");
}

asio::awaitable<nlohmann::json> Peer::call(std::string payload, std::chrono::seconds limit) {
  auto self = shared_from_this();
  std::string id = "call-" + std::to_string(next_id_++);
  auto pending = std::make_shared<Pending>(co_await asio::this_coro::executor);
  pending_[id] = pending;
  send(R"({"type":"call","id":)" + core::to_wire(nlohmann::json(id)) + R"(,"payload":)" + payload + "}");
  pending->timer.expires_after(limit);
  co_await pending->timer.async_wait(tuple_awaitable);
  pending_.erase(id);
  if (pending->result.is_null()) co_return nlohmann::json{{"error", "no result"}};
  co_return pending->result;
}

asio::awaitable<nlohmann::json> Peer::burst(std::string payload, int count, int inflight) {
  auto self = shared_from_this();
  using Clock = std::chrono::steady_clock;
  std::vector<double> latencies;
  int started = 0, failed = 0, running = inflight;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer all_done(executor, asio::steady_timer::time_point::max());
  auto worker = [&]() -> asio::awaitable<void> {
    while (started < count) {
      ++started;
      auto begin = Clock::now();
      nlohmann::json result = co_await call(payload, std::chrono::seconds(60));
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      if (!result.contains("result")) ++failed;
    }
    if (--running == 0) all_done.cancel();
  };
  auto begin = Clock::now();
  for (int i = 0; i < inflight; ++i) asio::co_spawn(executor, worker(), asio::detached);
  co_await all_done.async_wait(tuple_awaitable);
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
  co_return nlohmann::json{{"calls", latencies.size()}, {"failed", failed}, {"seconds", seconds},
                           {"callsPerSecond", latencies.size() / seconds}, {"p50Ms", at(0.5)}, {"p99Ms", at(0.99)}};
}

void Peer::close_with(std::uint16_t code) {
  if (closed_) return;
  outbox_.push_back({"", code});
  wake_.cancel();
}

void Peer::revoke() { close_with(4003); }

void Peer::close() { close_with(websocket::close_code::normal); }

void Peer::drop() { beast::get_lowest_layer(socket_).close(); }

}  // namespace olink::devservice
