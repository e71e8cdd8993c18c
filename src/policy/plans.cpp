// Work passes and plans: standing permissions of a control session that let covered
// calls run without a new passkey.
#include <algorithm>
#include <map>

#include "core/decode.h"
#include "platform/paths.h"
#include "policy/internal.h"

namespace olink::policy {
namespace {

// The named text arguments, read strictly; none when the arguments do not decode.
std::optional<std::map<std::string, std::string, std::less<>>> text_arguments(
    const Call& call, std::initializer_list<std::string_view> keys) {
  auto parsed = core::parse_json(call.arguments);
  if (!parsed) return std::nullopt;
  std::map<std::string, std::string, std::less<>> values;
  core::ObjectReader reader(*parsed);
  for (std::string_view key : keys) reader.text(key, values[std::string(key)]);
  if (!reader.ok()) return std::nullopt;
  return values;
}

std::string write_action(const Call& call) {
  if (call.name != "files.write") return "";
  auto args = text_arguments(call, {"action", "path", "content", "data", "to"});
  return args ? args->at("action") : "";
}

bool is_pass_write(const std::string& action) {
  return action == "copy" || action == "move" || action == "overwrite" || action == "create" || action == "folder";
}

// The configuration's folders followed by the user folder, and that user folder.
std::pair<tools::Folders, std::string> wider_folders(const config::Config& config) {
  tools::Folders wider = config.folders;
  auto home = tools::home();
  if (!home) return {wider, ""};
  wider.push_back(*home);
  return {wider, *home};
}

bool delete_covered(const session::Plan& plan, const config::Config& config, const Call& call) {
  auto args = text_arguments(call, {"action", "path", "content", "data", "to"});
  if (!args) return false;
  auto [wider, home] = wider_folders(config);
  auto expanded = tools::expand(args->at("path"), wider);
  if (!expanded) return false;
  auto target = tools::within(*expanded, wider);
  if (!target) return false;
  for (const auto& folder : plan.deletes) {
    if (platform::strictly_within_folder(folder, *target)) return true;
  }
  return false;
}


}  // namespace

bool is_pass_kind(const Call& call) { return call.name == "session.start" || is_pass_write(write_action(call)); }

bool is_plan_kind(const Call& call) {
  return call.name == "run" || call.name == "browser.confirm" || write_action(call) == "delete";
}

bool pass_covers(const session::Manager* sessions, const config::Config& config, const Call& call) {
  if (!sessions) return false;
  auto session = sessions->active();
  if (!session) return false;
  if (call.name == "session.start") return true;
  std::string action = write_action(call);
  if (is_pass_write(action)) return session->files;
  if (!session->plan) return false;
  const session::Plan& plan = *session->plan;
  if (action == "delete") return delete_covered(plan, config, call);
  if (call.name == "run") {
    auto args = text_arguments(call, {"command"});
    return args && std::find(plan.commands.begin(), plan.commands.end(), args->at("command")) != plan.commands.end();
  }
  if (call.name == "browser.confirm") {
    auto args = text_arguments(call, {"ref", "label", "site"});
    return args && std::any_of(plan.buttons.begin(), plan.buttons.end(), [&](const session::Button& b) {
             return b.site == args->at("site") && b.label == args->at("label");
           });
  }
  return false;
}

}  // namespace olink::policy
