#pragma once
// The console page: the service's pages for pairing, approving with a passkey and
// sending calls, as static files.

#include <optional>
#include <string>
#include <string_view>

namespace olink::devservice {

struct Asset {
  std::string body;
  std::string_view type;  // the Content-Type
};

// The file for a request path ("/" is the page itself). Read from the folder in
// OLINK_CONSOLE_DIR when that is set, to work on the page without rebuilding; else the
// copy built into the program.
std::optional<Asset> console_asset(std::string_view path);

}  // namespace olink::devservice
