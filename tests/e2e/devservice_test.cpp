// The dev service's own limits: silent connections are cut, and a relay connection
// counts for a device only once it has authenticated.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "tests/support/harness.h"

namespace olink::e2e {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using nlohmann::json;

// Long enough never to pass when the service cuts the connection; only a service that
// keeps it forever makes a test wait this long.
constexpr auto kHang = 60s;

std::string port_of(const DevService& service) { return service.base().substr(service.base().rfind(':') + 1); }

tcp::socket connect_to(asio::io_context& io, const DevService& service) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::stoi(port_of(service))));
  return socket;
}

// Whether the service ends the connection, reading and dropping whatever it sends
// (answering nothing, pings included).
bool cut_by_service(tcp::socket& socket) {
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{.fd = socket.native_handle(), .events = POLLIN};
    if (::poll(&ready, 1, 1000) == 0) continue;
    if (::read(socket.native_handle(), buffer, sizeof buffer) <= 0) return true;
  }
  return false;
}

std::string upgrade_request(const DevService& service, const std::string& device_id) {
  return "GET /d/" + device_id + "/connect HTTP/1.1\r\nHost: 127.0.0.1:" + port_of(service) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

class DevServiceRelay : public ::testing::Test {
 protected:
  // Pairs the computer and runs it until the service can reach it.
  void start_computer() {
    device_id = computer.pair(service);
    ASSERT_FALSE(device_id.empty());
    run = computer.start({"run"});
    ASSERT_TRUE(read_until(*run, "Connected. Orvane can reach this computer.", 30s)) << run->output();
  }

  void TearDown() override {
    if (!run) return;
    run->signal(SIGINT);
    EXPECT_EQ(run->wait(10s), 0) << run->output();
  }

  json echo_call() {
    return service.control("call", {{"deviceId", device_id}, {"name", "files.list"}, {"arguments", {{"path", ""}}}});
  }

  DevService service{{"--io-timeout-ms", "1000"}};
  Computer computer;
  std::string device_id;
  std::unique_ptr<platform::Child> run;
};

// A connection that sends nothing, half a request, or never answers the relay's pings
// is cut instead of held forever.
TEST_F(DevServiceRelay, SilentConnectionsAreCut) {
  start_computer();
  const std::string half_request = "GET /control/devices HTTP/1.1\r\nHost: 127.0.0.1:" + port_of(service) + "\r\n";
  for (const std::string& sent : {std::string(), half_request, upgrade_request(service, device_id)}) {
    asio::io_context io;
    tcp::socket socket = connect_to(io, service);
    asio::write(socket, asio::buffer(sent));
    EXPECT_TRUE(cut_by_service(socket)) << sent;
  }
  // The computer answers pings: its connection stays.
  EXPECT_EQ(echo_call()["type"], "result");
  EXPECT_EQ(service.device(device_id)["connections"], 1);
}

// A connection that has not authenticated leaves the computer's in place, and messages
// with fields of the wrong type are ignored.
TEST_F(DevServiceRelay, AConnectionCountsOnlyOnceAuthenticated) {
  start_computer();
  asio::io_context io;
  websocket::stream<tcp::socket> bare(connect_to(io, service));
  bare.handshake("127.0.0.1:" + port_of(service), "/d/" + device_id + "/connect");
  EXPECT_EQ(service.device(device_id)["connected"], true);
  for (const char* message : {R"({"type":5})", R"({"type":"result","id":["x"]})", R"({"type":"auth","signature":7})"}) {
    bare.write(asio::buffer(std::string(message)));
  }
  json device = service.device(device_id);
  EXPECT_EQ(device["connected"], true) << device.dump();
  EXPECT_EQ(device["connections"], 1);
  EXPECT_EQ(echo_call()["type"], "result");
}

}  // namespace
}  // namespace olink::e2e
