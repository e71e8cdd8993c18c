// Reach: which folders a call may use. Normally the allowed folders; at Full control,
// with an approval or a running session, also the rest of the user folder except its
// protected places.
#include "audit/audit.h"
#include "core/decode.h"
#include "platform/paths.h"
#include "policy/catalogue.h"
#include "policy/internal.h"

namespace olink::policy {
namespace {

const char kBeyondHome[] =
    "outside the allowed folders and the person's user folder: Orvane works only there, never in system or program "
    "folders or on other drives";
const char kNeedsSession[] =
    "this needs a control session: at Full control a session reaches the files in the rest of the person's user "
    "folder, outside the allowed folders. Start one (the person approves it with their passkey), then do this again";

}  // namespace

core::Error protected_error() {
  return {core::ErrorCode::kFailed,
          "that place is protected: hidden files and folders, where programs keep settings, keys and sign-ins "
          "(AppData, Library, names starting with a dot), are never used. Only the person can allow such a folder, in "
          "Orvane Link's menu on the computer"};
}

std::optional<nlohmann::json> arguments_object(std::string_view raw) {
  auto parsed = core::parse_json(raw);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::string text_at(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::vector<NamedPath> named_paths(const Call& call, std::span<const std::string_view> keys) {
  if (keys.empty()) return {};
  auto args = arguments_object(call.arguments);
  if (!args) return {};
  if (call.name == "open" && text_at(*args, "kind") != "file") return {};
  if (call.name == "browser" && text_at(*args, "action") != "upload") return {};
  const bool move = call.name == "files.write" && text_at(*args, "action") == "move";
  std::vector<NamedPath> paths;
  for (std::string_view key : keys) {
    std::string value = text_at(*args, key);
    if (!value.empty()) paths.push_back({value, move && key == "path"});
  }
  return paths;
}

bool is_preview(const Call& call) {
  if (call.name != "browser") return false;
  auto args = arguments_object(call.arguments);
  if (!args) return false;
  auto preview = args->find("preview");
  if (preview == args->end() || !preview->is_boolean() || !preview->get<bool>()) return false;
  std::string action = text_at(*args, "action");
  return action == "screenshot" || action == "snapshot";
}

core::Result<Policy::Reach> Policy::reach(const core::Context& ctx, config::Config& config, bool full, bool backed,
                                          const Call& call) const {
  auto keys = wide_keys(call.name);
  if (!full || keys.empty()) {
    ask_for_folder(ctx, config, call);
    return Reach{config.folders, ""};
  }
  auto home = tools::home();
  if (!home) return Reach{config.folders, ""};
  tools::Folders wider = config.folders;
  wider.push_back(*home);
  bool outside = false;
  for (const auto& named : named_paths(call, keys)) {
    auto expanded = tools::expand(named.path, wider);
    if (!expanded) return core::fail(expanded.error());
    if (tools::within_new(*expanded, config.folders)) continue;
    auto resolved = tools::within_new(*expanded, {*home});
    if (!resolved) {
      if (resolved.error().is(tools::outside_error())) return core::fail(kBeyondHome);
      return core::fail(resolved.error());
    }
    if (tools::is_protected(*resolved, *home)) return core::fail(protected_error());
    if (named.moved && tools::is_own_folder(*resolved, *home)) {
      return core::fail(platform::base_name(*resolved) +
                        " is one of the user folder's own folders: it cannot be moved or renamed, only what is in it");
    }
    outside = true;
  }
  if (backed) return Reach{wider, *home};
  if (outside) return core::fail(kNeedsSession);
  return Reach{config.folders, ""};
}

void adjust_listing(const Policy::Reach& reach, tools::Listing& listing, const tools::Folders& allowed) {
  if (reach.home.empty()) return;
  if (listing.path.empty()) {
    listing.folders = allowed;
    listing.home = reach.home;
    listing.places = tools::places();
    return;
  }
  if (tools::within(listing.path, allowed)) return;
  std::erase_if(listing.entries, [&](const tools::Entry& entry) {
    return tools::is_protected(platform::join(listing.path, entry.name), reach.home);
  });
}

}  // namespace olink::policy
