// The real orvane-link, paired with the dev service, answering files.read of a small
// file with 64 calls in flight; then the same burst against a bare WebSocket client
// that connects as the same device and answers every call with the result orvane-link
// gave, doing nothing else. Prints calls per second and p50/p99 latency as the service
// sees them, from sending a call to its result, for both, and their ratios; and the
// CPU time each side spent per call, which a busy machine disturbs far less than the
// rates. The two take turns for a few rounds, and the ratios' medians close: this
// machine's speed drifts by a fifth and more between seconds, which a single pair of
// bursts takes for a difference between the two sides.
//
//   relay_bench [calls] [rounds]   (defaults 20000 and 3)
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/base64.h"
#include "keys/keys.h"
#include "bench/figures.h"
#include "bench/process_cpu.h"
#include "tests/support/harness.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace olink::e2e;
using olink::bench::median;
using nlohmann::json;

constexpr int kWarmUp = 2000;

// The device key as pairing left it: the harness has no keyring, so the fallback file.
olink::keys::PrivateKey device_key(const Computer& computer) {
  auto seed = olink::core::base64url_decode(olink::testing::read_text(computer.config_dir() / "device.key"));
  if (!seed) throw std::runtime_error("device.key is not base64url");
  auto key = olink::keys::from_seed(*seed);
  if (!key) throw std::runtime_error(key.error().text);
  return *key;
}

// Connects to the relay as the device, answers the challenge with the device key, then
// answers each call with `result` until the service closes the connection.
void serve_bare(const std::string& base, const std::string& device, const olink::keys::PrivateKey& key,
                const std::string& result) {
  const std::string host = base.substr(base.find("//") + 2);
  const auto colon = host.rfind(':');
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  websocket::stream<asio::ip::tcp::socket> ws(io);
  asio::connect(ws.next_layer(), resolver.resolve(host.substr(0, colon), host.substr(colon + 1)));
  ws.handshake(host, "/d/" + device + "/connect");
  ws.text(true);
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  while (ws.read(buffer, ec), !ec) {
    json message = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    buffer.consume(buffer.size());
    const std::string type = message.value("type", "");
    std::string reply;
    if (type == "challenge") {
      reply = json{{"signature", olink::keys::sign(key, message.value("nonce", ""))}, {"type", "auth"}}.dump();
    } else if (type == "call") {
      reply = R"({"id":)" + json(message.value("id", "")).dump() + R"(,"result":)" + result + R"(,"type":"result"})";
    } else {
      continue;
    }
    ws.write(asio::buffer(reply), ec);
    if (ec) return;
  }
}

// CPU seconds spent so far by one thread.
double thread_cpu(std::thread& thread) {
  clockid_t clock;
  timespec t{};
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || ::clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The burst after a warm-up, with the CPU time `cpu` tells spent per call during it.
json burst(DevService& service, const json& call, int calls, const std::function<double()>& cpu) {
  json request = call;
  request["inflight"] = 64;
  request["count"] = kWarmUp;
  service.control("burst", request);
  request["count"] = calls;
  const double before = cpu();
  json figures = service.control("burst", request);
  const double spent = cpu() - before;
  if (!figures.contains("callsPerSecond")) throw std::runtime_error("the burst failed: " + figures.dump());
  figures["cpuUsPerCall"] = spent * 1e6 / calls;
  return figures;
}

bool connected(DevService& service, const std::string& device) {
  return eventually([&] { return service.device(device).value("connected", false); }, 30s);
}

void print(const char* name, const json& figures) {
  std::cout << name << ": " << figures["calls"] << " calls (failed " << figures["failed"] << ") in "
            << figures["seconds"] << " s, " << figures["callsPerSecond"] << " calls/s, p50 " << figures["p50Ms"]
            << " ms, p99 " << figures["p99Ms"] << " ms, CPU " << figures["cpuUsPerCall"] << " us per call\n";
}

struct Bench {
  DevService& service;
  Computer& computer;
  std::string device;
  json call;
  int calls = 0;
  std::string result;  // what orvane-link answered, for the bare client to give
};

// One burst against the real orvane-link, started for it and stopped after; none when
// it did not connect or could not answer.
std::optional<json> burst_of_orvane_link(Bench& bench) {
  auto run = bench.computer.start({"run"});
  if (!read_until(*run, "Connected. Orvane can reach this computer.", 30s)) {
    std::cerr << "orvane-link did not connect\n" << run->output();
    return std::nullopt;
  }
  json answer = bench.service.control("call", bench.call);
  if (!answer.contains("result")) {
    std::cerr << "files.read failed: " << answer.dump() << "\n";
    return std::nullopt;
  }
  bench.result = answer["result"].dump();
  const int pid = run->pid();
  json figures = burst(bench.service, bench.call, bench.calls, [pid] { return olink::bench::process_cpu_seconds(pid); });
  run->signal(SIGINT);
  run->wait(10s);
  return figures;
}

// One burst against the bare client, connected as the same device for it.
std::optional<json> burst_of_bare_client(Bench& bench) {
  std::thread client(serve_bare, bench.service.base(), bench.device, device_key(bench.computer), bench.result);
  std::optional<json> figures;
  if (connected(bench.service, bench.device)) {
    figures = burst(bench.service, bench.call, bench.calls, [&] { return thread_cpu(client); });
  } else {
    std::cerr << "the bare client did not connect\n";
  }
  bench.service.control("close", {{"deviceId", bench.device}});
  client.join();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::stoi(argv[1]) : 20000;
  const int rounds = std::max(1, argc > 2 ? std::stoi(argv[2]) : 3);
  DevService service;
  Computer computer;
  std::string device = computer.pair(service);
  if (device.empty()) {
    std::cerr << "pairing failed\n";
    return 1;
  }
  olink::testing::write_text(computer.home() / "Orvane/small.txt", "a small file\n");
  // config.json as a paired computer has it, written a while ago: the call gate reads
  // a file changed in the last two seconds on every call.
  std::this_thread::sleep_for(2s);
  const json call{{"deviceId", device}, {"name", "files.read"}, {"arguments", {{"path", "small.txt"}}}, {"level", 1}};

  Bench bench{service, computer, device, call, calls};
  std::vector<double> rate_ratios, p99_ratios, cpu_ratios;
  for (int round = 1; round <= rounds; ++round) {
    auto ours = burst_of_orvane_link(bench);
    if (!ours) return 1;
    auto bare = burst_of_bare_client(bench);
    if (!bare) return 1;
    const auto ratio = [&](const char* figure) { return (*ours)[figure].get<double>() / (*bare)[figure].get<double>(); };
    rate_ratios.push_back(ratio("callsPerSecond"));
    p99_ratios.push_back(ratio("p99Ms"));
    cpu_ratios.push_back(ratio("cpuUsPerCall"));
    std::cout << "round " << round << "\n";
    print("orvane-link", *ours);
    print("bare client", *bare);
    std::cout << "ratios: calls/s " << rate_ratios.back() << ", p99 " << p99_ratios.back() << ", CPU per call "
              << cpu_ratios.back() << "\n";
  }
  std::cout << "median of " << rounds << " rounds (orvane-link / bare):\n"
            << "calls/s ratio: " << median(rate_ratios) << "\n"
            << "p99 ratio: " << median(p99_ratios) << "\n"
            << "CPU per call ratio: " << median(cpu_ratios) << "\n";
  return 0;
}
