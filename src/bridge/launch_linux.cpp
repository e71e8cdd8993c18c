// Starting a Chromium-family browser by its command name on PATH.
#include <array>
#include <vector>

#include "bridge/internal.h"
#include "platform/process.h"

namespace olink::bridge::detail {
namespace {

using std::string_view_literals::operator""sv;

// "chrome" covers Google Chrome and Chromium, under the names distributions give them.
constexpr std::array kChrome{"google-chrome-stable"sv, "google-chrome"sv, "chromium"sv, "chromium-browser"sv};
constexpr std::array kEdge{"microsoft-edge-stable"sv, "microsoft-edge"sv};
// A new window with an empty page: the browser runs and loads its extensions.
constexpr std::array kArguments{"--new-window"sv, "data:text/html,<title>Orvane</title>"sv};

std::vector<std::string_view> launch_order(std::string_view remembered) {
  std::vector<std::string_view> order;
  const auto add = [&order](const auto& names) { order.insert(order.end(), names.begin(), names.end()); };
  if (remembered == "edge") {
    add(kEdge);
    add(kChrome);
  } else {
    add(kChrome);
    add(kEdge);
  }
  return order;
}

}  // namespace

core::Status launch_browser(std::string_view remembered) {
  for (std::string_view name : launch_order(remembered)) {
    std::vector<std::string> argv{std::string(name)};
    argv.insert(argv.end(), kArguments.begin(), kArguments.end());
    // A name not on PATH fails to start; the next one is tried.
    if (platform::start_detached(argv)) return {};
  }
  return core::fail("neither Chrome nor Edge is installed");
}

}  // namespace olink::bridge::detail
