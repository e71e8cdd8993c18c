// Asking the person: the level raise and the folder question.
#include <optional>

#include "audit/audit.h"
#include "platform/paths.h"
#include "policy/internal.h"

namespace olink::policy {

core::Time now(const Options& options) { return options.now ? options.now() : core::Clock::now(); }

core::Result<std::optional<config::Config>> load(const Options& options) {
  return options.load ? options.load() : config::load();
}

bool ask(const core::Context& ctx, const Options& options, const std::string& kind, const std::string& detail) {
  if (!options.ask) return false;
  auto scope = core::with_timeout(ctx, options.timings.ask);
  return options.ask(scope.context(), kind, detail);
}

core::Status store(const Options& options, const config::Config& config) {
  return options.save ? options.save(config) : config::save(config);
}

core::Status save(const Options& options, const config::Config& config) {
  OLINK_CHECK(store(options, config));
  if (options.on_change) options.on_change();
  return {};
}

core::Status Policy::raise(int level) const {
  auto loaded = load();
  if (!loaded || !loaded->has_value()) return core::fail(config::not_paired_error());
  config::Config config = std::move(**loaded);
  if (config.level >= level) return {};
  config.level = level;
  OLINK_CHECK(save(options_, config));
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

void ask_for_folder(const core::Context& ctx, const Options& options, config::Config& config, const Request& request) {
  if (!options.ask) return;
  auto paths = named_paths(request, request.tool.path_keys);
  if (paths.empty()) return;
  auto home = tools::home();
  if (!home) return;
  for (const auto& named : paths) {
    auto expanded = tools::expand(named.path, config.folders);
    if (!expanded) continue;
    auto resolved = tools::within(*expanded, config.folders);
    if (resolved || !resolved.error().is(tools::outside_error())) continue;
    auto candidate = folder_to_ask(*expanded, *home);
    if (candidate && ask(ctx, options, "folder", *candidate)) {
      config.folders.push_back(*candidate);
      if (save(options, config)) audit::log("folders", {{"added", *candidate}, {"asked", true}});
    }
    return;
  }
}

}  // namespace olink::policy
