#pragma once
// One device connected to the relay.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "faults.h"

namespace olink::devservice {

class Service;

class Peer : public std::enable_shared_from_this<Peer> {
 public:
  using Socket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  // `device_id` names a device of the service.
  Peer(Service& service, std::string device_id, Socket socket);

  // Challenge, auth, ready, then messages until the connection ends.
  boost::asio::awaitable<void> run();
  void send(std::string text);
  // Sends a call the computer owes a result for, without waiting for it.
  void send_call(const std::string& id, std::string_view payload);
  // Sends a call and waits for its result message.
  boost::asio::awaitable<nlohmann::json> call(std::string payload, std::chrono::seconds limit);
  // Sends `count` calls with `inflight` of them at a time and times each from send to
  // result: calls per second and the latency percentiles in milliseconds.
  boost::asio::awaitable<nlohmann::json> burst(std::string payload, int count, int inflight);
  void revoke();  // close code 4003
  void close();   // a normal close
  void drop();    // cut without a closing handshake
  bool ready() const { return ready_; }

 private:
  struct Pending {
    explicit Pending(boost::asio::any_io_executor executor) : timer(executor) {}
    boost::asio::steady_timer timer;
    nlohmann::json result;
  };

  // Texts to send; a close code ends the queue with a closing handshake, a cut
  // (--faults only) without one.
  struct Out {
    std::string text;
    std::uint16_t close = 0;
    enum class Cut { kNone, kAtOnce, kHalf } cut = Cut::kNone;  // kHalf writes half of `text` first
    bool call = false;  // a call: a cut armed for after the next call falls once it is written
  };

  boost::asio::awaitable<void> write_loop();
  void queue(Out out);
  void close_with(std::uint16_t code);
  void on_message(const std::string& text);
  // Checks the "auth" signature; on success the peer becomes the device's connection.
  void authenticate(const std::string& signature);
  // Only with --faults: what a ready connection suffers, one fault after another.
  boost::asio::awaitable<void> fault_loop();
  void inject(Fault fault);
  // Writes the first half of `text` as a frame of its whole size, then cuts.
  boost::asio::awaitable<void> write_half(const std::string& text);

  Service& service_;
  std::string device_id_;
  Socket socket_;
  std::deque<Out> outbox_;
  boost::asio::steady_timer wake_;
  boost::asio::steady_timer write_timer_;  // cuts a write that takes too long
  std::map<std::string, std::shared_ptr<Pending>> pending_;
  std::string nonce_;
  Faults* faults_;  // null without --faults
  HelloCut hello_cut_ = HelloCut::kNone;
  bool cut_after_call_ = false;  // the next call written is followed by a cut
  std::chrono::steady_clock::time_point stall_until_;  // reads wait until then
  std::set<std::string> unanswered_;  // ledger ids the computer owes a result
  bool ready_ = false;
  bool closed_ = false;
  int next_id_ = 1;
};

}  // namespace olink::devservice
