// Starting Chrome or Edge where the system's App Paths register them.
#include <windows.h>

#include <array>
#include <vector>

#include "bridge/internal.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace olink::bridge::detail {
namespace {

using std::string_view_literals::operator""sv;

constexpr auto kChrome = "chrome.exe"sv;
constexpr auto kEdge = "msedge.exe"sv;
// A new window with an empty page: the browser runs and loads its extensions.
constexpr std::array kArguments{"--new-window"sv, "data:text/html,<title>Orvane</title>"sv};

std::array<std::string_view, 2> launch_order(std::string_view remembered) {
  if (remembered == "edge") return {kEdge, kChrome};
  return {kChrome, kEdge};
}

}  // namespace

core::Status launch_browser(std::string_view remembered) {
  for (std::string_view exe : launch_order(remembered)) {
    const auto path = platform::registry::app_path(exe);
    if (!path) continue;
    std::vector<std::string> argv{*path};
    argv.insert(argv.end(), kArguments.begin(), kArguments.end());
    // One that fails to start leaves the next one to try.
    if (platform::start_detached(argv)) return {};
  }
  return core::fail("neither Chrome nor Edge is installed");
}

}  // namespace olink::bridge::detail
