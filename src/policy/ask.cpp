// Asking the person: the level raise and the folder question.
#include <optional>

#include "audit/audit.h"
#include "platform/paths.h"
#include "policy/catalogue.h"
#include "policy/internal.h"

namespace olink::policy {

bool Policy::ask(const core::Context& ctx, const std::string& kind, const std::string& detail) const {
  if (!options_.ask) return false;
  auto scope = core::with_timeout(ctx, options_.timings.ask);
  return options_.ask(scope.context(), kind, detail);
}

core::Status Policy::save(const config::Config& config) const {
  auto saved = options_.save ? options_.save(config) : config::save(config);
  if (saved && options_.on_change) options_.on_change();
  return saved;
}

core::Status Policy::raise(int level) const {
  auto loaded = load();
  if (!loaded || !loaded->has_value()) return core::fail(config::not_paired_error());
  config::Config config = std::move(**loaded);
  if (config.level >= level) return {};
  config.level = level;
  if (auto saved = save(config); !saved) return saved;
  audit::log("level", {{"level", level}, {"asked", true}});
  return {};
}

namespace {

bool is_existing_folder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

// The real folder to put to the person: the item itself when it is a folder, else the
// folder holding it. Judged after following links, since a link in the user folder may
// lead anywhere; none unless it lies strictly inside the user folder and is not protected.
std::optional<std::string> folder_to_ask(const std::string& expanded, const std::string& home) {
  auto real = tools::within(expanded, {home});
  if (!real) return std::nullopt;
  std::string candidate = is_existing_folder(*real) ? *real : platform::parent(*real);
  if (!platform::strictly_within_folder(home, candidate) || tools::is_protected(candidate, home)) return std::nullopt;
  return candidate;
}

}  // namespace

void Policy::ask_for_folder(const core::Context& ctx, config::Config& config, const Call& call) const {
  if (!options_.ask) return;
  auto paths = named_paths(call, path_keys(call.name));
  if (paths.empty()) return;
  auto home = tools::home();
  if (!home) return;
  for (const auto& named : paths) {
    auto expanded = tools::expand(named.path, config.folders);
    if (!expanded) continue;
    auto resolved = tools::within(*expanded, config.folders);
    if (resolved || !resolved.error().is(tools::outside_error())) continue;
    auto candidate = folder_to_ask(*expanded, *home);
    if (candidate && ask(ctx, "folder", *candidate)) {
      config.folders.push_back(*candidate);
      if (save(config)) audit::log("folders", {{"added", *candidate}, {"asked", true}});
    }
    return;
  }
}

}  // namespace olink::policy
