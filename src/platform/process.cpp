#include <algorithm>

#include "platform/process.h"
#include "platform/process_detail.h"

namespace olink::platform {

namespace detail {
namespace {

bool same_name(std::string_view a, std::string_view b, bool ignore_case) {
  if (!ignore_case) return a == b;
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A name may start with "=" (Windows keeps each drive's current folder so).
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=', 1)); }

}  // namespace

std::vector<std::string> with_changes(const std::vector<std::string>& entries, const ProcessSpec& spec,
                                      bool ignore_case) {
  const auto& changes = spec.env_changes;
  const auto changed = [&](std::string_view name) {
    return std::any_of(changes.begin(), changes.end(),
                       [&](const auto& change) { return same_name(change.first, name, ignore_case); });
  };
  std::vector<std::string> env;
  for (const std::string& entry : entries) {
    if (!changed(name_of(entry))) env.push_back(entry);
  }
  for (auto change = changes.begin(); change != changes.end(); ++change) {
    bool changed_later = std::any_of(change + 1, changes.end(), [&](const auto& later) {
      return same_name(later.first, change->first, ignore_case);
    });
    if (change->second && !changed_later) env.push_back(change->first + "=" + *change->second);
  }
  return env;
}

}  // namespace detail

int exit_status(const ProcessResult& result, int when_killed) {
  if (result.timed_out) return when_killed;
  if (result.exited) return result.exit_code;
  return 128 + result.signal;
}

std::optional<std::string> Child::take_line() {
  const auto newline = pending_.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string line = pending_.substr(0, newline);
  seen_.append(pending_, 0, newline + 1);
  pending_.erase(0, newline + 1);
  return line;
}

core::Status start_detached(const std::vector<std::string>& argv) { return start_detached(ProcessSpec{.argv = argv}); }

}  // namespace olink::platform
