// Work passes and plans: standing permissions of a control session that let covered
// calls run without a new passkey.
#include <algorithm>
#include <map>

#include "core/decode.h"
#include "core/quote.h"
#include "core/text.h"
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


bool blank(std::string_view text) { return core::trim(text).empty(); }

}  // namespace

bool read_plan_input(const nlohmann::json& value, PlanInput& out) {
  core::ObjectReader reader(value);
  reader.text("id", out.id).texts("deletes", out.deletes).texts("commands", out.commands)
      .objects("buttons", [&](const nlohmann::json& item) {
        session::Button button;
        if (!core::ObjectReader(item).text("site", button.site).text("label", button.label).ok()) return false;
        out.buttons.push_back(std::move(button));
        return true;
      });
  return reader.ok();
}

core::Result<session::Plan> check_plan(const config::Config& config, const PlanInput& input) {
  if (input.deletes.size() > 10 || input.commands.size() > 10 || input.buttons.size() > 5) {
    return core::fail("the plan names too many folders, commands or buttons");
  }
  auto [wider, home] = wider_folders(config);
  session::Plan plan{.id = input.id, .home = home};
  for (const auto& folder : input.deletes) {
    const std::string shown = core::quote(folder);
    auto expanded = tools::expand(folder, wider);
    if (!expanded) return core::fail("the plan's folder " + shown + ": " + expanded.error().text);
    auto resolved = tools::within(*expanded, wider);
    if (!resolved) {
      return core::fail("the plan's folder " + shown + " is not a folder Orvane can use here: " + resolved.error().text);
    }
    std::error_code ignored;
    if (!std::filesystem::is_directory(*resolved, ignored)) return core::fail("the plan's folder " + shown + " is not a folder");
    if (!tools::within(*resolved, config.folders)) {
      if (*resolved == home) return core::fail("the plan cannot cover deleting in the whole user folder: name the folders");
      if (tools::is_protected(*resolved, home)) return core::fail(protected_error());
    }
    plan.deletes.push_back(*resolved);
  }
  for (const auto& command : input.commands) {
    if (blank(command) || command.size() > 4000) return core::fail("a command in the plan is empty or too long");
  }
  plan.commands = input.commands;
  for (const auto& button : input.buttons) {
    if (blank(button.site) || blank(button.label) || button.site.size() > 300 || button.label.size() > 200) {
      return core::fail("a button in the plan has no label or no site");
    }
  }
  plan.buttons = input.buttons;
  return plan;
}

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
