// The native-messaging host: reaches the running program and relays between it and
// the browser, framed messages on one side and lines on the other.
#include <array>
#include <optional>

#include "bridge/bridge.h"
#include "bridge/internal.h"
#include "core/decode.h"
#include "core/files.h"
#include "core/wire.h"
#include "platform/files.h"

namespace olink::bridge {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kConnectTimeout = 3s;

core::Error not_running() { return {core::ErrorCode::kFailed, "Orvane Link is not running"}; }

struct Rendezvous {
  std::uint16_t port = 0;
  std::string secret;
};

std::optional<Rendezvous> read_rendezvous(const std::filesystem::path& dir) {
  auto text = core::read_file(dir / "bridge.json");
  if (!text) return std::nullopt;
  auto parsed = core::parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Rendezvous out;
  if (!core::ObjectReader(*parsed).integer("port", out.port).text("secret", out.secret).ok() || out.port == 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

namespace detail {

std::string frame(std::string_view message) {
  const auto length = static_cast<std::uint32_t>(message.size());
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((length >> shift) & 0xff);
  out += message;
  return out;
}

std::uint32_t frame_length(const std::array<unsigned char, 4>& header) {
  return header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
}

}  // namespace detail

core::Result<Link> dial(const std::filesystem::path& dir) {
  auto rendezvous = read_rendezvous(dir);
  if (!rendezvous) return core::fail(not_running());
  Link link = detail::connect_loopback(rendezvous->port, kConnectTimeout);
  if (!link.valid()) return core::fail(not_running());
  const std::string line = core::to_wire(json{{"secret", rendezvous->secret}}) + "\n";
  if (!detail::send_all(link.get(), line, kConnectTimeout)) return core::fail(not_running());
  return link;
}

core::Status host(const std::filesystem::path& dir, platform::Native input, platform::Native output) {
  auto connection = dial(dir);
  if (!connection) {
    const json unavailable{{"error", connection.error().text}, {"id", 0}, {"op", "unavailable"}};
    (void)platform::write_all(output, detail::frame(core::to_wire(unavailable)), "the pipe to the browser");
    return core::fail(connection.error());
  }
  return detail::relay(std::move(*connection), input, output);
}

}  // namespace olink::bridge
