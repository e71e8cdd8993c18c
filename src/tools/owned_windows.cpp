// The names Windows keeps for itself directly in the profile folder.

#include <algorithm>
#include <array>

#include "tools/detail.h"

namespace olink::tools::detail {

namespace {

constexpr std::array<std::string_view, 10> kOwnNames = {
    "appdata", "application data", "local settings", "cookies",  "nethood",
    "printhood", "recent",         "sendto",         "start menu", "templates",
};

}  // namespace

bool system_owned(std::string_view name) {
  // The system ignores trailing spaces and dots: "Start Menu." is "Start Menu".
  const std::size_t end = name.find_last_not_of(" .");
  const std::string lowered = lower(name.substr(0, end == std::string_view::npos ? 0 : end + 1));
  // NTUSER.DAT, NTUSER.DAT.LOG1, ntuser.ini and the like: the profile's registry.
  if (lowered.size() >= 6 && lowered.starts_with("ntuser")) return true;
  return std::ranges::find(kOwnNames, lowered) != kOwnNames.end();
}

}  // namespace olink::tools::detail
