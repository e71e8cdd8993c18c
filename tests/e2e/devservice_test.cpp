// The dev service's own limits: silent connections are cut, a relay connection counts
// for a device only once it has authenticated, control requests are decoded whole
// before anything changes, and the devices survive a restart.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "core/decode.h"
#include "core/wire.h"
#include "keys/keys.h"
#include "core/base64.h"
#include "network/network.h"
#include "tests/support/harness.h"
#include "update/update.h"

namespace olink::e2e {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
namespace fs = std::filesystem;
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

// A device that has just started pairing, through the pairing interface as a computer
// starts it; none when the service refused.
std::string started_device(DevService& service) {
  std::string code = service.control("code")["code"];
  nlohmann::ordered_json start;
  start["code"] = code;
  start["name"] = "desk";
  start["os"] = "linux";
  start["publicKey"] = keys::public_key_text(*keys::from_seed(std::string(32, 'd')));
  auto answer = network::send(core::Context::background(), {.method = "POST",
                                                            .url = service.base() + "/api/link/pair",
                                                            .body = core::to_wire(start),
                                                            .content_type = "application/json"});
  if (!answer || answer->status != 200) return "";
  auto parsed = core::parse_json(answer->body);
  std::string id;
  if (!parsed || !core::ObjectReader(*parsed).text("deviceId", id).ok()) return "";
  return id;
}

TEST(DevServiceControl, ARefusedRequestChangesNothing) {
  DevService service;
  const std::string id = started_device(service);
  ASSERT_FALSE(id.empty());
  struct Case {
    const char* action;
    json body;
    std::string error;
  };
  const Case cases[] = {
      // The status comes before the wrong field, and is not applied either.
      {"status", {{"status", "active"}, {"failPolls", "two"}}, "bad request"},
      {"status", {{"status", "paired"}}, "no such status"},
      // Every field is checked, also one the action does not read.
      {"approve", {{"approver", test_approver()}, {"on", "yes"}}, "bad request"},
      {"passkey", {{"credentialId", 5}}, "bad request"},
      {"activate", {{"deviceId", 5}}, "bad request"},
  };
  for (const Case& c : cases) {
    json body = c.body;
    if (!body.contains("deviceId")) body["deviceId"] = id;
    EXPECT_EQ(service.control(c.action, body)["error"], c.error) << c.action << " " << body.dump();
    json device = service.device(id);
    EXPECT_EQ(device["status"], "waiting") << c.action << " " << body.dump();
    EXPECT_TRUE(device["approver"].is_null()) << c.action << " " << body.dump();
  }
}

// The state file keeps each status, the passkey and the removal across a restart.
TEST(DevServiceState, DevicesComeBackAfterARestart) {
  olink::testing::TempDir dir;
  const std::vector<std::string> state{"--state", (dir / "devices.json").string()};
  const char* kept[] = {"id", "name", "os", "publicKey", "status", "approver", "removed"};
  std::vector<json> before;
  {
    DevService service(state);
    for (const char* status : {"waiting", "confirm", "confirming", "active"}) {
      std::string id = started_device(service);
      ASSERT_FALSE(id.empty());
      if (std::string_view(status) != "waiting") {
        service.control("approve", {{"deviceId", id}, {"approver", test_approver()}});
      }
      service.control("status", {{"deviceId", id}, {"status", status}});
      before.push_back(service.device(id));
    }
    std::string removed = started_device(service);
    service.control("revoke", {{"deviceId", removed}});
    before.push_back(service.device(removed));
  }
  DevService restarted(state);
  for (const json& device : before) {
    json after = restarted.device(device["id"]);
    for (const char* key : kept) EXPECT_EQ(after[key], device[key]) << key << " of " << device.dump();
  }
  EXPECT_EQ(before[3]["status"], "active");
  EXPECT_EQ(before[4]["removed"], true);
}

// Fault injection is there only when asked for; with it, the ledger counts a call sent
// and answered once, and while it is stopped nothing is injected.
TEST(DevServiceFaults, OnlyWithTheFlagAndItsLedgerCountsEachCall) {
  DevService plain;
  EXPECT_EQ(plain.control("faults")["error"], "no faults: start with --faults SEED");

  DevService service({"--faults", "1"});
  EXPECT_EQ(service.control("faults", {{"on", false}})["active"], false);
  Computer computer;
  const std::string device = computer.pair(service);
  ASSERT_FALSE(device.empty());
  olink::testing::write_text(computer.home() / "Orvane/small.txt", "a small file\n");
  auto run = computer.start({"run"});
  ASSERT_TRUE(read_until(*run, "Connected. Orvane can reach this computer.", 30s)) << run->output();
  json answer = service.control(
      "call", {{"deviceId", device}, {"name", "files.read"}, {"arguments", {{"path", "small.txt"}}}, {"level", 1}});
  ASSERT_TRUE(answer.contains("result")) << answer.dump();

  json figures = service.control("faults");
  EXPECT_EQ(figures["injected"], json::object());
  EXPECT_EQ(figures["calls"], (json{{"sent", 1}, {"answered", 1}, {"lost", 0}, {"timedOut", 0}, {"twice", 0},
                                    {"late", 0}, {"unknown", 0}, {"open", 0}}));
  run->signal(SIGINT);
  EXPECT_EQ(run->wait(10s), 0);
}

// An updater of the executable in `dir`, version 0.4.8, checking the service with `key`.
update::Options updater_options(const DevService& service, const std::filesystem::path& dir, std::string key) {
  olink::testing::write_text(dir / "orvane-link", "old executable");
  return {.url = service.base() + "/link/latest.json",
          .key = std::move(key),
          .version = "0.4.8",
          .exe = (dir / "orvane-link").string()};
}

std::string release_key(DevService& service) {
  auto key = core::base64_decode(service.control("release")["key"].get<std::string>());
  return key.value_or("");
}

// What the service publishes is what the updater accepts, with the service's key only.
TEST(DevServiceRelease, PublishedVersionVerifiesWithItsKeyOnly) {
  olink::testing::TempDir dir;
  DevService service;
  const std::string bytes = "#!/bin/sh\necho next\n" + std::string(200 * 1024, '#');
  olink::testing::write_text(dir / "next", bytes);
  json published = service.control("publish", {{"version", "99.0.0"}, {"path", (dir / "next").string()}});
  ASSERT_EQ(published["version"], "99.0.0") << published.dump();
  EXPECT_EQ(published["size"], bytes.size());
  EXPECT_EQ(service.control("release")["key"].get<std::string>().size(), 44u);

  update::Updater updater(updater_options(service, dir.path(), release_key(service)));
  auto checked = updater.check(core::Context::background());
  ASSERT_TRUE(checked) << checked.error().text;
  ASSERT_TRUE(checked->has_value());
  EXPECT_EQ((*checked)->first.version, "99.0.0");
  auto downloaded = updater.download(core::Context::background(), (*checked)->second);
  ASSERT_TRUE(downloaded) << downloaded.error().text;
  EXPECT_EQ(olink::testing::read_text(*downloaded), bytes);

  update::Updater stranger(updater_options(service, dir.path(), std::string(keys::create()->public_key())));
  auto refused = stranger.check(core::Context::background());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(update::signature_error())) << refused.error().text;
}

TEST(DevServiceRelease, NothingIsServedBeforeAPublication) {
  olink::testing::TempDir dir;
  DevService service;
  struct Case {
    json body;
    std::string error;
  };
  for (const Case& c : {Case{{{"version", "99.0.0"}, {"path", (dir / "missing").string()}}, "open " + (dir / "missing").string()},
                        Case{{{"path", (dir / "missing").string()}}, "no version"}}) {
    json refused = service.control("publish", c.body);
    EXPECT_NE(refused.value("error", "").find(c.error), std::string::npos) << refused.dump();
  }
  auto checked = update::Updater(updater_options(service, dir.path(), release_key(service))).check(core::Context::background());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text, "update server answered 404");
}

// The release key is made once: a program built with it stays updatable after a
// restart, and a state file of the earlier form (a list of devices) still loads.
TEST(DevServiceState, ReleaseKeyComesBackAfterARestart) {
  olink::testing::TempDir dir;
  const fs::path file = dir / "devices.json";
  olink::testing::write_text(file, R"([{"id":"dev-old","name":"desk","os":"linux","publicKey":"k","status":"active"}])");
  const std::vector<std::string> state{"--state", file.string()};
  std::string key;
  {
    DevService service(state);
    key = release_key(service);
    EXPECT_EQ(service.device("dev-old")["status"], "active");
  }
  ASSERT_EQ(key.size(), 32u);
  DevService restarted(state);
  EXPECT_EQ(release_key(restarted), key);
  EXPECT_EQ(restarted.device("dev-old")["status"], "active");
}

}  // namespace
}  // namespace olink::e2e
