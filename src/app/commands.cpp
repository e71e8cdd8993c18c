#include "app/commands.h"

#include <fmt/format.h>

#include <charconv>
#include <ostream>

#include "audit/audit.h"
#include "config/config.h"

namespace olink::app {
namespace {

// A decimal integer as typed; anything else counts as 0.
int level_argument(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

}  // namespace

core::Result<config::Config> paired_config() {
  auto loaded = config::load();
  if (!loaded || !loaded->has_value()) return core::fail("this computer is not paired: run orvane-link pair");
  return std::move(**loaded);
}

std::string joined(const std::vector<std::string>& folders) { return fmt::format("{}", fmt::join(folders, ", ")); }

core::Status status_command(const Args&, Io io) {
  OLINK_TRY(loaded, config::load());
  if (!loaded.has_value()) {
    io.out << "Not paired.\n";
    return {};
  }
  const config::Config& c = *loaded;
  io.out << fmt::format("Paired with {} as device {}.\n", c.server, c.device_id);
  io.out << fmt::format("Level {}. Allowed folders: {}\n", c.level, joined(c.folders));
  return {};
}

core::Status level_command(const Args& args, Io io) {
  OLINK_TRY(current, paired_config());
  if (args.size() != 1) {
    io.out << fmt::format("Level {} \u00b7 {}. Change it with: orvane-link level <1-3>\n", current.level,
                          config::level_name(current.level));
    return {};
  }
  int level = level_argument(args[0]);
  if (auto set = config::set_level(level); !set) return set;
  audit::log("level", {{"level", level}});
  io.out << fmt::format("Level {} \u00b7 {}. Your company may allow less.\n", level, config::level_name(level));
  return {};
}

core::Status folders_command(const Args& args, Io io) {
  OLINK_TRY(current, paired_config());
  if (args.empty()) {
    io.out << "Allowed folders:\n";
    for (const auto& folder : current.folders) io.out << "  " << folder << "\n";
    return {};
  }
  if (args.size() != 2 || (args[0] != "add" && args[0] != "remove")) {
    return core::fail("usage: orvane-link folders [add|remove <path>]");
  }
  auto changed = args[0] == "add" ? config::add_folder(args[1]) : config::remove_folder(args[1]);
  if (!changed) return changed;
  // The log keeps its own "action"; the change goes beside it.
  audit::log("folders", {{"change", args[0]}, {"path", args[1]}});
  OLINK_TRY(updated, paired_config());
  io.out << "Allowed folders: " << joined(updated.folders) << "\n";
  return {};
}

}  // namespace olink::app
