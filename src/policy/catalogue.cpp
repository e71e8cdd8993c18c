#include "policy/catalogue.h"

#include <algorithm>
#include <array>
#include <utility>

namespace olink::policy {
namespace {

using std::string_view_literals::operator""sv;

constexpr std::array<Tool, 17> kLevels{{
    {"files.search", 1},  {"files.list", 1},  {"files.summary", 1}, {"files.check", 1},
    {"files.scan", 1},    {"files.read", 1},  {"files.get", 1},     {"files.write", 2},
    {"open", 2},          {"run", 3},         {"session.start", 3}, {"session.end", 3},
    {"browser", 3},       {"browser.confirm", 3}, {"screen.capture", 3}, {"input", 3},
    {"approvers.add", 1},
}};

constexpr std::array kNeedsApproval{"files.write"sv, "run"sv, "session.start"sv, "browser.confirm"sv,
                                    "approvers.add"sv};
constexpr std::array kNeedsSession{"browser"sv, "browser.confirm"sv, "screen.capture"sv, "input"sv};
constexpr std::array kBrowserActions{"tabs"sv,  "open"sv,   "snapshot"sv, "click"sv,  "type"sv,
                                     "fill"sv,  "select"sv, "check"sv,    "upload"sv, "key"sv,
                                     "scroll"sv, "screenshot"sv, "wait"sv, "back"sv};

constexpr std::array kPath{"path"sv};
constexpr std::array kPathTo{"path"sv, "to"sv};
constexpr std::array kTarget{"target"sv};

struct KeysOf {
  std::string_view tool;
  std::span<const std::string_view> keys;
};

constexpr std::array<KeysOf, 8> kPathArgs{{
    {"files.summary", kPath}, {"files.check", kPath}, {"files.scan", kPath}, {"files.read", kPath},
    {"files.get", kPath},     {"files.write", kPathTo}, {"open", kTarget},  {"browser", kPath},
}};
constexpr std::array<KeysOf, 7> kWideArgs{{
    {"files.list", kPath}, {"files.scan", kPath}, {"files.read", kPath}, {"files.get", kPath},
    {"files.write", kPathTo}, {"open", kTarget}, {"browser", kPath},
}};

template <class Table>
bool contains(const Table& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

template <class Table>
std::span<const std::string_view> keys_in(const Table& table, std::string_view tool) {
  for (const auto& row : table) {
    if (row.tool == tool) return row.keys;
  }
  return {};
}

}  // namespace

std::span<const Tool> tools() { return kLevels; }

std::optional<int> level_of(std::string_view tool) {
  for (const auto& [name, level] : kLevels) {
    if (name == tool) return level;
  }
  return std::nullopt;
}

bool needs_approval(std::string_view tool) { return contains(kNeedsApproval, tool); }
bool needs_session(std::string_view tool) { return contains(kNeedsSession, tool); }
bool is_browser_action(std::string_view action) { return contains(kBrowserActions, action); }

std::span<const std::string_view> path_keys(std::string_view tool) { return keys_in(kPathArgs, tool); }

std::span<const std::string_view> wide_keys(std::string_view tool) { return keys_in(kWideArgs, tool); }

}  // namespace olink::policy
