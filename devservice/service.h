#pragma once
// The test counterpart of the Orvane service, on loopback: the pairing interface, the
// relay, and a JSON control interface to drive them.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace olink::devservice {

class Peer;

struct Device {
  std::string id;
  std::string name;
  std::string os;
  std::string public_key;  // 43 characters of base64url
  std::string status = "waiting";
  nlohmann::json approver;  // null until the person's passkey is known
  bool removed = false;
  std::shared_ptr<Peer> peer;  // the live relay connection, once authenticated
  std::vector<nlohmann::json> hellos;
  std::vector<nlohmann::json> stream;  // "frame" and "watching" messages
  int connections = 0;  // authenticated ones
  int polls = 0;       // signed polls answered, failed ones included
  int fail_polls = 0;  // the next polls answered with status 500

  // Whether the relay lets it connect; others are turned away with 4003.
  bool may_connect() const { return !removed && status == "active"; }
};

class Service {
 public:
  // `io_timeout` bounds every read and write of a connection: an HTTP request or answer
  // that takes longer, or a relay connection silent for longer (pings go out at half of
  // it), is cut.
  explicit Service(boost::asio::io_context& io, std::chrono::milliseconds io_timeout = std::chrono::seconds(30));
  // Serves every connection of the acceptor until the io_context stops.
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor);
  std::string base() const { return base_; }
  void set_base(std::string base) { base_ = std::move(base); }

  // Shared with the connection handlers.
  boost::asio::io_context& io() { return io_; }
  std::chrono::milliseconds io_timeout() const { return io_timeout_; }
  std::map<std::string, Device>& devices() { return devices_; }
  std::map<std::string, std::string>& codes() { return codes_; }  // code → "" until used

  // Keeps the devices in `file` from now on, starting with what it holds.
  void load(std::filesystem::path file);
  // Writes the devices when a file was given; called after every change to them.
  void save() const;

 private:
  void read_devices(const nlohmann::json& saved);

  boost::asio::io_context& io_;
  std::chrono::milliseconds io_timeout_;
  std::string base_;
  std::map<std::string, Device> devices_;
  std::map<std::string, std::string> codes_;
  std::filesystem::path state_file_;
};

}  // namespace olink::devservice
