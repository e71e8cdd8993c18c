// The native-messaging host between any bytes from the browser and the program's real
// bridge server: the host cuts the browser's stream into framed messages and hands them
// on as lines, the server reads each line, and what comes back must reach the browser
// as well-framed JSON.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "bridge/bridge.h"
#include "core/decode.h"
#include "fuzz.h"
#include "scratch.h"
#include "testing/testing.h"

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
  // Files rather than pipes: the host never waits on them, so no thread per input has to
  // feed or drain it (threads by the hundred thousand swell the sanitizers' own records).
  const auto from_browser = olink::fuzz::scratch() / "from-browser";
  const auto to_browser = olink::fuzz::scratch() / "to-browser";
  olink::testing::write_text(from_browser, std::string(olink::fuzz::text_of(data, size)));
  const int input = ::open(from_browser.c_str(), O_RDONLY | O_CLOEXEC);
  const int output = ::open(to_browser.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  require(input >= 0 && output >= 0, "the browser's files open");
  const auto relayed = bridge::host(server_dir(), input, output);
  ::close(input);
  ::close(output);
  require(relayed.has_value() || !relayed.error().text.empty(), "a failed relay says why");
  check_frames(olink::testing::read_text(to_browser));
  return 0;
}
