#include "policy/catalogue.h"

#include <algorithm>
#include <array>

#include "policy/internal.h"

namespace olink::policy {
namespace {

using std::string_view_literals::operator""sv;

constexpr std::array kPath{"path"sv};
constexpr std::array kPathTo{"path"sv, "to"sv};
constexpr std::array kTarget{"target"sv};

// One row per tool, in catalogue order. Adding a tool is adding its row and handler.
constexpr ToolRow kRows[] = {
    {.name = "files.search", .level = 1, .run = typed<search_files>},
    {.name = "files.list", .level = 1, .wide_keys = kPath, .run = typed<list_folder>},
    {.name = "files.summary", .level = 1, .path_keys = kPath, .run = typed<summarize_files>},
    {.name = "files.check", .level = 1, .path_keys = kPath, .run = typed<check_files>},
    {.name = "files.scan", .level = 1, .path_keys = kPath, .wide_keys = kPath, .run = typed<scan_file>},
    {.name = "files.read", .level = 1, .path_keys = kPath, .wide_keys = kPath, .run = typed<read_file>},
    {.name = "files.get", .level = 1, .path_keys = kPath, .wide_keys = kPath, .run = typed<get_file>},
    {.name = "files.write", .level = 2, .needs_approval = true, .path_keys = kPathTo, .wide_keys = kPathTo,
     .moves_when = TextIs{"action", "move"}, .run = typed<write_file>, .standing = write_standing,
     .in_plan = delete_in_plan},
    {.name = "open", .level = 2, .path_keys = kTarget, .wide_keys = kTarget, .paths_when = TextIs{"kind", "file"},
     .run = typed<open_target>},
    {.name = "run", .level = 3, .needs_approval = true, .run = typed<run_command>, .standing = plan_entry,
     .in_plan = command_in_plan},
    {.name = "session.start", .level = 3, .needs_approval = true, .run = typed<start_session>,
     .standing = joins_session},
    {.name = "session.end", .level = 3, .run = typed<end_session>},
    {.name = "browser", .level = 3, .needs_session = true, .path_keys = kPath, .wide_keys = kPath,
     .paths_when = TextIs{"action", "upload"}, .run = typed<use_browser>, .preview = browser_preview},
    {.name = "browser.confirm", .level = 3, .needs_approval = true, .needs_session = true,
     .run = typed<confirm_in_browser>, .standing = plan_entry, .in_plan = button_in_plan},
    {.name = "screen.capture", .level = 3, .needs_session = true, .run = typed<capture_screen>},
    {.name = "input", .level = 3, .needs_session = true, .run = typed<give_input>},
    {.name = "approvers.add", .level = 1, .needs_approval = true, .run = typed<add_approver>},
};

// The name and level of each row, for those who need only those.
constexpr auto kTools = [] {
  std::array<Tool, std::size(kRows)> tools{};
  std::transform(std::begin(kRows), std::end(kRows), tools.begin(),
                 [](const ToolRow& row) { return Tool{row.name, row.level}; });
  return tools;
}();

constexpr std::array kBrowserActions{"tabs"sv,  "open"sv,   "snapshot"sv, "click"sv,  "type"sv,
                                     "fill"sv,  "select"sv, "check"sv,    "upload"sv, "key"sv,
                                     "scroll"sv, "screenshot"sv, "wait"sv, "back"sv};

}  // namespace

std::span<const ToolRow> rows() { return kRows; }

const ToolRow* find_tool(std::string_view name) {
  auto row = std::find_if(std::begin(kRows), std::end(kRows), [&](const ToolRow& r) { return r.name == name; });
  return row == std::end(kRows) ? nullptr : row;
}

std::span<const Tool> tools() { return kTools; }

std::optional<int> level_of(std::string_view tool) {
  const ToolRow* row = find_tool(tool);
  return row ? std::optional<int>(row->level) : std::nullopt;
}

bool needs_approval(std::string_view tool) {
  const ToolRow* row = find_tool(tool);
  return row && row->needs_approval;
}

bool needs_session(std::string_view tool) {
  const ToolRow* row = find_tool(tool);
  return row && row->needs_session;
}

bool is_browser_action(std::string_view action) {
  return std::find(kBrowserActions.begin(), kBrowserActions.end(), action) != kBrowserActions.end();
}

std::span<const std::string_view> path_keys(std::string_view tool) {
  const ToolRow* row = find_tool(tool);
  return row ? row->path_keys : std::span<const std::string_view>{};
}

std::span<const std::string_view> wide_keys(std::string_view tool) {
  const ToolRow* row = find_tool(tool);
  return row ? row->wide_keys : std::span<const std::string_view>{};
}

}  // namespace olink::policy
