#pragma once
// The test counterpart of the Orvane service, on loopback: the pairing interface, the
// relay, and a JSON control interface to drive them. Everything runs on the thread of
// the io_context it is given.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "faults.h"
#include "releases.h"

namespace olink::devservice {

class Peer;

// Milliseconds since 1970: the clock of signed addresses and approval expiries.
std::int64_t now_ms();

// Where a pairing stands; the signed poll tells the computer its name.
enum class Status {
  kWaiting,     // "waiting": the person's passkey is not known yet
  kConfirm,     // "confirm": it is; the phone shows the four words to compare
  kConfirming,  // "confirming": a text on the way to active, which the computer only waits through
  kActive,      // "active": paired; the relay lets the device in
};

// The status's name on the wire and in the state file.
std::string_view status_name(Status status);
// The status of a name; none for any other text.
std::optional<Status> status_named(std::string_view name);

struct Device {
  std::string id;
  std::string name;
  std::string os;
  std::string public_key;  // 43 characters of base64url
  Status status = Status::kWaiting;
  nlohmann::json approver;  // null until the person's passkey is known
  bool removed = false;
  std::shared_ptr<Peer> peer;  // the live relay connection, once authenticated
  std::vector<nlohmann::json> hellos;
  std::vector<nlohmann::json> stream;  // "frame" and "watching" messages
  int connections = 0;  // authenticated ones
  int polls = 0;       // signed polls answered, failed ones included
  int fail_polls = 0;  // the next polls answered with status 500

  // Whether the relay lets it connect; others are turned away with 4003.
  bool may_connect() const { return !removed && status == Status::kActive; }
};

using Devices = std::map<std::string, Device, std::less<>>;

class Service {
 public:
  // `io_timeout` bounds every read and write of a connection: an HTTP request or answer
  // that takes longer, or a relay connection silent for longer (pings go out at half of
  // it), is cut.
  explicit Service(boost::asio::io_context& io, std::chrono::milliseconds io_timeout = std::chrono::seconds(30));
  // Serves every connection of the acceptor until the io_context stops.
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor);
  // The service's own address, "http://127.0.0.1:<port>"; also the relay's.
  std::string base() const { return base_; }
  void set_base(std::string base) { base_ = std::move(base); }

  // Shared with the connection handlers.
  boost::asio::io_context& io() { return io_; }
  std::chrono::milliseconds io_timeout() const { return io_timeout_; }

  // Fault injection for soaks, armed by --faults; null otherwise.
  Faults* faults() { return faults_ ? &*faults_ : nullptr; }
  void arm_faults(std::uint64_t seed) { faults_.emplace(seed); }

  const Devices& devices() const { return devices_; }
  // The device with this id; null when there is none. Devices are never forgotten, so
  // the pointer holds for the service's life.
  Device* find(std::string_view id);
  // The pairing codes, each mapped to the device that used it ("" until then).
  const std::map<std::string, std::string>& codes() const { return codes_; }
  // A fresh 6-digit code that no earlier code repeats.
  std::string new_code();

  // Changes to what the state file keeps; each is saved before it returns.

  // A new device for a start request with the unused `code`; gives its id, none when
  // the code is unknown or used already.
  std::optional<std::string> add_device(const std::string& code, std::string name, std::string os,
                                        std::string public_key);
  // The person's passkey; a waiting pairing moves on to "confirm".
  void set_approver(Device& device, nlohmann::json approver);
  void set_status(Device& device, Status status);
  // Removed for good: the relay turns the device away with 4003 from now on. A live
  // connection is left for the caller to end.
  void remove(Device& device);

  // The release key and the published version; the key is saved with the devices.
  const Releases& releases() const { return releases_; }
  Releases& releases() { return releases_; }

  // Keeps the devices and the release key in `file` from now on, starting with what it
  // holds; a damaged file counts as empty (a damaged key as none: a new one is made).
  void load(std::filesystem::path file);

 private:
  // Writes the devices when a file was given.
  void save() const;
  // False when the saved devices cannot be read as a whole.
  bool read_devices(const nlohmann::json& saved);
  // Reads the release key of an object state file; false when there is none to adopt.
  bool read_release_key(const nlohmann::json& saved);

  boost::asio::io_context& io_;
  std::chrono::milliseconds io_timeout_;
  std::string base_;
  Devices devices_;
  std::map<std::string, std::string> codes_;
  Releases releases_;
  std::filesystem::path state_file_;
  std::optional<Faults> faults_;
};

}  // namespace olink::devservice
