#include <boost/url/parse.hpp>

#include <cctype>

#include "network/network.h"

namespace olink::network {

core::Result<Url> parse_url(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return core::fail("invalid address " + std::string(address));
  Url url;
  url.scheme = std::string(parsed->scheme());
  for (auto& c : url.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (url.scheme != "http" && url.scheme != "https" && url.scheme != "ws" && url.scheme != "wss") {
    return core::fail("unsupported scheme in " + std::string(address));
  }
  url.host = parsed->host_address();
  if (url.host.empty()) return core::fail("no host in " + std::string(address));
  url.port = parsed->has_port() ? std::string(parsed->port()) : (url.tls() ? "443" : "80");
  // Appended piece by piece: GCC 12 warns falsely about the shorter forms at -O3.
  url.target = parsed->encoded_path().empty() ? std::string(1, '/') : std::string(parsed->encoded_path());
  if (parsed->has_query()) url.target.append(1, '?').append(std::string(parsed->encoded_query()));
  return url;
}

std::string host_header(const Url& url) {
  const bool ipv6 = url.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + url.host + "]" : url.host;
  const bool default_port = (url.tls() && url.port == "443") || (!url.tls() && url.port == "80");
  return default_port ? host : host + ":" + url.port;
}

}  // namespace olink::network
