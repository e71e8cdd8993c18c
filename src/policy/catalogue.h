#pragma once
// The tool catalogue: one constant row per tool, read by every call without a lock.
// These lookups answer from the rows; none can fail. Names match exactly, case too.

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
// Whether a tool needs a passkey approval (unless a work pass or plan covers the
// call); false for a name that is not in the catalogue.
bool needs_approval(std::string_view tool);
// Whether a tool runs only inside a control session; false for an unknown name.
bool needs_session(std::string_view tool);
// Whether the browser tool may ask the browser for this operation.
bool is_browser_action(std::string_view action);
// Argument keys whose texts name files or folders the person may be asked to allow;
// empty for a tool without any or an unknown name, as below.
std::span<const std::string_view> path_keys(std::string_view tool);
// Argument keys whose paths are checked against the user folder at Full control.
std::span<const std::string_view> wide_keys(std::string_view tool);

}  // namespace olink::policy
