// Reading the Zone.Identifier text that marks a downloaded file on Windows.

#include <charconv>

#include "check/detail.h"
#include "core/text.h"

namespace olink::check::detail {

namespace {

constexpr std::size_t kLineLimit = 65'536;
constexpr long long kInternetZone = 3;  // 3 the internet, 4 restricted sites

// A decimal integer with an optional sign; 0 when the text is no integer.
long long zone_number(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return 0;  // from_chars would take the second sign
  }
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

std::optional<std::string> parse_zone_identifier(std::string_view text) {
  long long zone = 0;
  std::string host, referrer;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kLineLimit) break;
    line = core::trim(line);
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    if (key == "ZoneId") {
      zone = zone_number(value);
    } else if (key == "HostUrl") {
      host = value;
    } else if (key == "ReferrerUrl") {
      referrer = value;
    }
  }
  if (zone < kInternetZone) return std::nullopt;
  return host.empty() ? referrer : host;
}

}  // namespace olink::check::detail
