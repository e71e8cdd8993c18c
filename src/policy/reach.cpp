// Reach: which folders a call may use. Normally the allowed folders; at Full control,
// with an approval or a running session, also the rest of the user folder except its
// protected places.
#include "platform/paths.h"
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

std::string text_at(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::vector<NamedPath> named_paths(const Request& request, std::span<const std::string_view> keys) {
  const ToolRow& tool = request.tool;
  if (keys.empty() || (tool.paths_when && !tool.paths_when->holds(request))) return {};
  const bool move = tool.moves_when && tool.moves_when->holds(request);
  std::vector<NamedPath> paths;
  for (std::string_view key : keys) {
    std::string value = request.text(key);
    if (!value.empty()) paths.push_back({value, move && key == "path"});
  }
  return paths;
}

bool is_preview(const Request& request) { return request.tool.preview && request.tool.preview(request); }

core::Result<Reach> reach(const core::Context& ctx, const Options& options, config::Config& config, Control control,
                          Backing backing, const Request& request) {
  auto keys = request.tool.wide_keys;
  if (control != Control::kFull || keys.empty()) {
    ask_for_folder(ctx, options, config, request);
    return Reach{config.folders, ""};
  }
  Reach wider = widened(config);
  if (wider.home.empty()) return Reach{config.folders, ""};
  const std::string& home = wider.home;
  bool outside = false;
  for (const auto& named : named_paths(request, keys)) {
    OLINK_TRY(expanded, tools::expand(named.path, wider.folders));
    if (tools::within_new(expanded, config.folders)) continue;
    auto resolved = tools::within_new(expanded, {home});
    if (!resolved) {
      if (resolved.error().is(tools::outside_error())) return core::fail(kBeyondHome);
      return core::fail(resolved.error());
    }
    if (tools::is_protected(*resolved, home)) return core::fail(protected_error());
    if (named.moved && tools::is_own_folder(*resolved, home)) {
      return core::fail(platform::base_name(*resolved) +
                        " is one of the user folder's own folders: it cannot be moved or renamed, only what is in it");
    }
    outside = true;
  }
  if (backing != Backing::kNone) return wider;
  if (outside) return core::fail(kNeedsSession);
  return Reach{config.folders, ""};
}

void adjust_listing(const Reach& reach, tools::Listing& listing, const tools::Folders& allowed) {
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
