// The real orvane-link, paired with the dev service, answering files.read of a small
// file with 64 calls in flight. Prints calls per second and p50/p99 latency as the
// service sees them, from sending a call to its result.
//
//   relay_bench [calls]   (default 20000)
#include <signal.h>

#include <iostream>

#include "tests/support/harness.h"

int main(int argc, char** argv) {
  using namespace olink::e2e;
  int calls = argc > 1 ? std::stoi(argv[1]) : 20000;
  DevService service;
  Computer computer;
  std::string device = computer.pair(service);
  if (device.empty()) {
    std::cerr << "pairing failed\n";
    return 1;
  }
  olink::testing::write_text(computer.home() / "Orvane/small.txt", "a small file\n");
  auto run = computer.start({"run"});
  if (!read_until(*run, "Connected. Orvane can reach this computer.", 30s)) {
    std::cerr << "orvane-link did not connect\n" << run->output();
    return 1;
  }
  nlohmann::json request{{"deviceId", device}, {"name", "files.read"}, {"arguments", {{"path", "small.txt"}}},
                         {"level", 1}, {"inflight", 64}};
  request["count"] = 2000;  // warm up
  service.control("burst", request);
  request["count"] = calls;
  nlohmann::json figures = service.control("burst", request);
  std::cout << "calls: " << figures["calls"] << " (failed " << figures["failed"] << ") in " << figures["seconds"]
            << " s\n"
            << "calls/s: " << figures["callsPerSecond"] << "\n"
            << "p50 ms: " << figures["p50Ms"] << "\n"
            << "p99 ms: " << figures["p99Ms"] << "\n";
  run->signal(SIGINT);
  run->wait(10s);
  return 0;
}
