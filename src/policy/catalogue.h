#pragma once
// The tool catalogue: constant tables, read by every call without a lock.

#include <optional>
#include <span>
#include <string_view>

namespace olink::policy {

struct Tool {
  std::string_view name;
  int level;
};

// Every tool of the catalogue, in catalogue order.
std::span<const Tool> tools();
// The level a tool needs; none for a name that is not in the catalogue.
std::optional<int> level_of(std::string_view tool);
bool needs_approval(std::string_view tool);
bool needs_session(std::string_view tool);
bool is_browser_action(std::string_view action);
// Argument keys whose texts name files or folders the person may be asked to allow.
std::span<const std::string_view> path_keys(std::string_view tool);
// Argument keys whose paths are checked against the user folder at Full control.
std::span<const std::string_view> wide_keys(std::string_view tool);

}  // namespace olink::policy
