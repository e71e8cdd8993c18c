// The notify tool: the chat waits for the person.
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "audit/audit.h"
#include "core/decode.h"
#include "core/text.h"
#include "core/utf8.h"
#include "policy/internal.h"

namespace olink::policy {
namespace {

constexpr std::size_t kLineLimit = 160;

bool is_control(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

bool is_ip(const boost::urls::url_view& url) {
  auto type = url.host_type();
  return type == boost::urls::host_type::ipv4 || type == boost::urls::host_type::ipv6 ||
         type == boost::urls::host_type::ipvfuture;
}

// The address host is one label followed by the service host's remainder, when that
// remainder is a real domain (it has a dot) or localhost.
bool is_sibling(std::string_view host, std::string_view service_host) {
  auto dot = service_host.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view remainder = service_host.substr(dot + 1);
  if (remainder.empty() || (remainder.find('.') == std::string_view::npos && remainder != "localhost")) return false;
  if (host.size() <= remainder.size() + 1 || !host.ends_with(remainder)) return false;
  std::string_view label = host.substr(0, host.size() - remainder.size());
  return label.back() == '.' && label.size() > 1 && label.substr(0, label.size() - 1).find('.') == std::string_view::npos;
}

// Addresses are judged in normal form (lower-case scheme and host, no dot segments), so
// "/c/../x" cannot pass the path check and then open another page.
std::optional<boost::urls::url> parse_normal(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return std::nullopt;
  boost::urls::url url = *parsed;
  url.normalize();
  return url;
}

}  // namespace

std::string clean_line(std::string_view text) {
  std::vector<std::u32string> words(1);
  for (std::size_t pos = 0; pos < text.size();) {
    core::Rune r = core::decode_rune(text, pos);
    pos += r.width;
    char32_t rune = is_control(r.value) ? U' ' : r.value;
    if (core::is_space(rune)) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back() += rune;
    }
  }
  std::u32string line;
  for (const auto& word : words) {
    if (word.empty()) continue;
    if (!line.empty()) line += U' ';
    line += word;
  }
  if (line.size() > kLineLimit) line = line.substr(0, kLineLimit - 1) + U'\u2026';
  std::string out;
  for (char32_t r : line) core::append_utf8(out, r);
  return out;
}

std::string chat_url(std::string_view address, std::string_view service) {
  if (address.empty()) return "";
  auto url = parse_normal(address);
  auto base = parse_normal(service);
  if (!url || !base || url->has_userinfo()) return "";
  std::string_view scheme = url->scheme();
  if (scheme != "https" && !(scheme == "http" && base->scheme() == "http")) return "";
  if (!url->encoded_path().starts_with("/c/")) return "";
  if (url->port() != base->port()) return "";
  std::string host = url->host_name();
  std::string service_host = base->host_name();
  if (host != service_host && (is_ip(*base) || !is_sibling(host, service_host))) return "";
  return std::string(url->buffer());
}

Answer Policy::notify(const config::Config& config, const Call& call) {
  auto parsed = core::parse_json(call.arguments);
  if (!parsed) return core::fail(kInvalidArguments);
  std::string kind, line, url, tool;
  core::ObjectReader reader(*parsed);
  reader.text("kind", kind).text("line", line).text("url", url).text("tool", tool);
  if (!reader.ok()) return core::fail(kInvalidArguments);
  if (kind != "approval" && kind != "turn" && kind != "reply" && kind != "clear") {
    return core::fail("kind must be approval, turn, reply or clear");
  }
  nlohmann::ordered_json answer;
  if (paused()) {
    answer["shown"] = false;
    return answer;
  }
  audit::log("notify", {{"kind", kind}});
  if (!options_.notify) {
    answer["shown"] = false;
    return answer;
  }
  options_.notify(kind, clean_line(line), chat_url(url, config.server));
  if (kind == "clear") drop_early();
  if (kind == "approval") start_early(config, tool, call.level);
  answer["shown"] = true;
  return answer;
}

}  // namespace olink::policy
