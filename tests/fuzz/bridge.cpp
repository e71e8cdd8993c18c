// The native-messaging host between any bytes from the browser and the program's real
// bridge server: the host cuts the browser's stream into framed messages and hands them
// on as lines, the server reads each line, and what comes back must reach the browser
// as well-framed JSON.

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "bridge/bridge.h"
#include "core/decode.h"
#include "fuzz.h"
#include "scratch.h"

namespace {

using olink::fuzz::require;
namespace bridge = olink::bridge;

const std::filesystem::path& server_dir() {
  static const std::filesystem::path dir = [] {
    // The host writes to a closed connection when the server drops it mid-stream.
    ::signal(SIGPIPE, SIG_IGN);
    return olink::fuzz::scratch() / "bridge";
  }();
  return dir;
}

// Started once: one server serves every input's host, as the program serves hosts one
// after another.
const bridge::Server& server() {
  static const std::shared_ptr<bridge::Server> running = [] {
    auto started = bridge::Server::start(server_dir());
    require(started.has_value(), "the bridge server starts");
    (*started)->on_company([] { return bridge::Company{.origin = "https://orvane.test", .device = "dev-1"}; });
    return *started;
  }();
  return *running;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_all(int fd) {
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
  return out;
}

// Every message to the browser: a 4-byte little-endian length, then that much JSON.
void check_frames(std::string_view out) {
  while (!out.empty()) {
    require(out.size() >= 4, "a frame has its whole length");
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(out[i])); };
    const std::uint32_t length = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    require(length <= bridge::kMaxToBrowser && out.size() - 4 >= length, "a frame is whole and within the limit");
    require(olink::core::parse_json(out.substr(4, length)).has_value(), "a frame holds JSON");
    out.remove_prefix(4 + length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)server();
  int from_browser[2], to_browser[2];
  require(::pipe(from_browser) == 0 && ::pipe(to_browser) == 0, "pipes open");
  std::thread browser([&] {
    write_all(from_browser[1], olink::fuzz::text_of(data, size));
    ::close(from_browser[1]);
  });
  std::string received;
  std::thread reader([&] { received = read_all(to_browser[0]); });
  const auto relayed = bridge::host(server_dir(), from_browser[0], to_browser[1]);
  browser.join();
  ::close(to_browser[1]);
  reader.join();
  ::close(from_browser[0]);
  ::close(to_browser[0]);
  require(relayed.has_value() || !relayed.error().text.empty(), "a failed relay says why");
  check_frames(received);
  return 0;
}
