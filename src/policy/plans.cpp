// Work passes and plans: standing permissions of a control session that let covered
// calls run without a new passkey.
#include <algorithm>

#include "core/quote.h"
#include "core/text.h"
#include "platform/paths.h"
#include "policy/internal.h"

namespace olink::policy {
namespace {

bool is_pass_write(const std::string& action) {
  return action == "copy" || action == "move" || action == "overwrite" || action == "create" || action == "folder";
}

bool blank(std::string_view text) { return core::trim(text).empty(); }

}  // namespace

Reach widened(const config::Config& config) {
  Reach wider{config.folders, ""};
  auto home = tools::home();
  if (!home) return wider;
  wider.folders.push_back(*home);
  wider.home = *home;
  return wider;
}

core::Result<session::Plan> check_plan(const config::Config& config, const PlanInput& input) {
  if (input.deletes.size() > 10 || input.commands.size() > 10 || input.buttons.size() > 5) {
    return core::fail("the plan names too many folders, commands or buttons");
  }
  const Reach wider = widened(config);
  const std::string& home = wider.home;
  session::Plan plan{.id = input.id, .home = home};
  for (const auto& folder : input.deletes) {
    const std::string shown = core::quote(folder);
    auto expanded = tools::expand(folder, wider.folders);
    if (!expanded) return core::fail("the plan's folder " + shown + ": " + expanded.error().text);
    auto resolved = tools::within(*expanded, wider.folders);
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

Standing joins_session(const Request&) { return Standing::kSession; }

Standing plan_entry(const Request&) { return Standing::kPlan; }

// Arguments that do not decode make a write neither kind.
Standing write_standing(const Request& request) {
  const auto* in = request.as<tools::WriteInput>();
  if (!in) return Standing::kNone;
  if (is_pass_write(in->action)) return Standing::kFiles;
  return in->action == "delete" ? Standing::kPlan : Standing::kNone;
}

bool command_in_plan(const session::Plan& plan, const config::Config&, const Request& request) {
  const auto* in = request.as<tools::RunInput>();
  return in && std::find(plan.commands.begin(), plan.commands.end(), in->command) != plan.commands.end();
}

bool button_in_plan(const session::Plan& plan, const config::Config&, const Request& request) {
  const auto* in = request.as<ConfirmArguments>();
  return in && std::any_of(plan.buttons.begin(), plan.buttons.end(), [&](const session::Button& b) {
           return b.site == in->site && b.label == in->label;
         });
}

// Deleting strictly inside one of the plan's folders; the folder itself is not covered.
bool delete_in_plan(const session::Plan& plan, const config::Config& config, const Request& request) {
  const auto* in = request.as<tools::WriteInput>();
  if (!in) return false;
  const Reach wider = widened(config);
  auto expanded = tools::expand(in->path, wider.folders);
  if (!expanded) return false;
  auto target = tools::within(*expanded, wider.folders);
  if (!target) return false;
  return std::any_of(plan.deletes.begin(), plan.deletes.end(),
                     [&](const std::string& folder) { return platform::strictly_within_folder(folder, *target); });
}

Standing standing_of(const Request& request) {
  return request.tool.standing ? request.tool.standing(request) : Standing::kNone;
}

bool pass_covers(const session::Manager* sessions, const config::Config& config, const Request& request) {
  if (!sessions) return false;
  auto session = sessions->active();
  if (!session) return false;
  switch (standing_of(request)) {
    case Standing::kSession:
      return true;
    case Standing::kFiles:
      return session->files;
    case Standing::kPlan:
      return session->plan && request.tool.in_plan(*session->plan, config, request);
    case Standing::kNone:
      return false;
  }
  return false;
}

}  // namespace olink::policy
