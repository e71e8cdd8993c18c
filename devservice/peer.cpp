#include "peer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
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
      write_timer_(service.io()),
      faults_(service.faults()) {}

void Peer::send(std::string text) { queue({std::move(text)}); }

void Peer::queue(Out out) {
  if (closed_) return;
  outbox_.push_back(std::move(out));
  wake_.cancel();
}

void Peer::send_call(const std::string& id, std::string_view payload) {
  if (faults_ && !closed_) unanswered_.insert(id);
  queue({.text = call_frame(id, payload), .call = true});
}

asio::awaitable<void> Peer::write_half(const std::string& text) {
  // Frames to the computer go unmasked: FIN and text, then the length in 7, 16 or 64 bits.
  std::string frame(1, '\x81');
  const std::uint64_t size = text.size();
  const auto put_length = [&](int bits) {
    for (int shift = bits - 8; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  };
  if (size < 126) {
    frame += static_cast<char>(size);
  } else if (size < 65536) {
    frame += static_cast<char>(126);
    put_length(16);
  } else {
    frame += static_cast<char>(127);
    put_length(64);
  }
  frame.append(text, 0, text.size() / 2);
  co_await asio::async_write(beast::get_lowest_layer(socket_), asio::buffer(frame), tuple_awaitable);
  drop();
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
      if (out.cut != Out::Cut::kNone) {
        closed_ = true;
        if (out.cut == Out::Cut::kHalf) co_await write_half(out.text);
        drop();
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
      if (out.call && cut_after_call_) {
        faults_->count("afterCall");
        closed_ = true;
        drop();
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
  std::string challenge = core::to_wire(nlohmann::json{{"type", "challenge"}, {"nonce", nonce_}});
  if (faults_ && faults_->active()) hello_cut_ = faults_->hello_cut();
  if (hello_cut_ != HelloCut::kNone) faults_->count("hello");
  if (hello_cut_ == HelloCut::kAtOnce) {
    queue({.cut = Out::Cut::kAtOnce});
  } else if (hello_cut_ == HelloCut::kHalfChallenge) {
    queue({.text = std::move(challenge), .cut = Out::Cut::kHalf});
  } else {
    send(std::move(challenge));
  }
  if (hello_cut_ == HelloCut::kAfterChallenge) queue({.cut = Out::Cut::kAtOnce});
  beast::flat_buffer buffer;
  // A connection that ends soon after a stall was most likely cut by the computer's
  // write deadline: it read what the service had buffered first.
  std::optional<std::chrono::steady_clock::time_point> stalled;
  for (;;) {
    auto [ec, n] = co_await socket_.async_read(buffer, tuple_awaitable);
    if (ec) {
      if (stalled && std::chrono::steady_clock::now() - *stalled < std::chrono::seconds(5)) faults_->count("stallCut");
      break;
    }
    on_message(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    if (std::chrono::steady_clock::now() < stall_until_) {
      asio::steady_timer timer(service_.io(), stall_until_);
      co_await timer.async_wait(tuple_awaitable);
      stalled = std::chrono::steady_clock::now();
    }
  }
  closed_ = true;
  if (faults_) {
    for (const std::string& id : unanswered_) faults_->ledger().lost(id);
    unanswered_.clear();
  }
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
    if (faults_) {
      unanswered_.erase(id);
      faults_->ledger().answered(id);
    }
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
  if (hello_cut_ == HelloCut::kAfterAuth) {
    queue({.cut = Out::Cut::kAtOnce});
    return;
  }
  ready_ = true;
  device.peer = shared_from_this();
  ++device.connections;
  send(R"({"type":"ready"})");
  if (hello_cut_ == HelloCut::kAfterReady) {
    queue({.cut = Out::Cut::kAtOnce});
  } else if (faults_) {
    asio::co_spawn(service_.io(), fault_loop(), asio::detached);
  }
}

asio::awaitable<void> Peer::fault_loop() {
  auto self = shared_from_this();
  asio::steady_timer timer(service_.io());
  while (!closed_) {
    timer.expires_after(faults_->gap());
    co_await timer.async_wait(tuple_awaitable);
    // A stall is left to run its course, so that the computer's write deadline can pass.
    if (!closed_ && faults_->active() && std::chrono::steady_clock::now() >= stall_until_) inject(faults_->next_fault());
  }
}

void Peer::inject(Fault fault) {
  Faults& faults = *faults_;
  switch (fault) {
    case Fault::kHalfFrame:
      // Up to 256 KiB, so that the cut falls in the length as well as in the text.
      faults.count("halfFrame");
      queue({.text = R"({"type":"call","id":"half","payload":")" + std::string(faults.below(256 * 1024), 'h') + R"("})",
             .cut = Out::Cut::kHalf});
      break;
    case Fault::kAfterCall:
      cut_after_call_ = true;  // counted when the cut falls
      break;
    case Fault::kStall:
      faults.count("stall");
      stall_until_ = std::chrono::steady_clock::now() + faults.stall();
      // Large results, more than the socket buffers hold, keep the computer writing.
      for (int i = 0; i < 6 && !faults.stall_payload().empty(); ++i) send_call(faults.ledger().open(), faults.stall_payload());
      break;
    case Fault::kOversize:
      faults.count("oversize");
      send(oversize_frame(faults));
      break;
    case Fault::kMalformed: {
      const auto table = malformed_frames();
      for (std::size_t n = 1 + faults.below(4); n > 0; --n) {
        const Malformed& frame = table[faults.below(table.size())];
        faults.count("malformed." + std::string(frame.kind));
        if (!frame.tracked) {
          send(frame.make("untracked", faults));
          continue;
        }
        const std::string id = faults.ledger().open();
        unanswered_.insert(id);
        queue({.text = frame.make(id, faults), .call = true});
      }
      break;
    }
    case Fault::kDrop:
      faults.count("drop");
      drop();
      break;
    case Fault::kClose: {
      faults.count("close");
      constexpr std::uint16_t kCodes[] = {websocket::close_code::normal, websocket::close_code::going_away,
                                          websocket::close_code::internal_error, 4000};
      close_with(kCodes[faults.below(std::size(kCodes))]);
      break;
    }
  }
}

asio::awaitable<nlohmann::json> Peer::call(std::string payload, std::chrono::seconds limit) {
  auto self = shared_from_this();
  std::string id = faults_ ? faults_->ledger().open() : "call-" + std::to_string(next_id_++);
  auto pending = std::make_shared<Pending>(co_await asio::this_coro::executor);
  pending_[id] = pending;
  send_call(id, payload);
  pending->timer.expires_after(limit);
  co_await pending->timer.async_wait(tuple_awaitable);
  pending_.erase(id);
  if (pending->result.is_null()) {
    // Still owed on a standing connection: the computer never answered in time.
    if (faults_ && unanswered_.erase(id) > 0) faults_->ledger().timed_out(id);
    co_return nlohmann::json{{"error", "no result"}};
  }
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
