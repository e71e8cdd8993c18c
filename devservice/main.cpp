// orvane-devservice: the Orvane service's counterpart for development and tests, on
// loopback only. Prints "listening on http://127.0.0.1:<port>" once ready, then
// "release key <base64>": the key a program built to update from here needs.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>

#include <iostream>
#include <optional>
#include <string>

#include "service.h"

namespace {

constexpr char kUsage[] = R"(usage: orvane-devservice [--port N] [--state devices.json] [--io-timeout-ms N] [--faults SEED]

  --port N            listen on 127.0.0.1:N (default: any free port)
  --state FILE        keep the devices and the release key in FILE across restarts
  --io-timeout-ms N   cut a connection silent or stuck for N ms (default 30000)
  --faults SEED       for soaks only: the relay cuts connections at random points (half
                      a frame, after a call, during the hello), stalls its reads, sends
                      oversize and malformed frames, drawn from SEED; /control/faults
                      starts and stops it and gives the counts and the call ledger
)";

}  // namespace

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  unsigned short port = 0;
  std::string state;
  std::chrono::milliseconds io_timeout = std::chrono::seconds(30);
  std::optional<std::uint64_t> fault_seed;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) break;
    if (std::string(argv[i]) == "--port") port = static_cast<unsigned short>(std::stoi(argv[i + 1]));
    if (std::string(argv[i]) == "--state") state = argv[i + 1];
    if (std::string(argv[i]) == "--io-timeout-ms") io_timeout = std::chrono::milliseconds(std::stoi(argv[i + 1]));
    if (std::string(argv[i]) == "--faults") fault_seed = std::stoull(argv[i + 1]);
  }
  asio::io_context io;
  std::optional<asio::ip::tcp::acceptor> acceptor;
  try {
    acceptor.emplace(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  } catch (const boost::system::system_error& e) {
    std::cerr << "cannot listen on 127.0.0.1:" << port << ": " << e.code().message() << std::endl;
    return 1;
  }
  olink::devservice::Service service(io, io_timeout);
  std::string base = "http://127.0.0.1:" + std::to_string(acceptor->local_endpoint().port());
  service.set_base(base);
  if (fault_seed) service.arm_faults(*fault_seed);
  if (!state.empty()) service.load(state);
  asio::co_spawn(io, service.serve(std::move(*acceptor)), asio::detached);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { io.stop(); });
  std::cout << "listening on " << base << std::endl;
  std::cout << "release key " << service.releases().public_key() << std::endl;
  io.run();
  return 0;
}
