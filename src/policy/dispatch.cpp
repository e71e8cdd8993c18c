// The dispatch: decodes a passed call's arguments, logs what is about to happen and
// runs the tool with the folders the call may use.
#include "audit/audit.h"
#include "check/check.h"
#include "core/decode.h"
#include "core/quote.h"
#include "core/utf8.h"
#include "policy/catalogue.h"
#include "policy/internal.h"

namespace olink::policy {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The index tools rescan first when the last scan is older than this.
constexpr auto kIndexAge = std::chrono::seconds(60);

// The `path` argument, or none when the arguments do not decode.
std::optional<std::string> path_argument(const Call& call) {
  auto parsed = core::parse_json(call.arguments);
  if (!parsed) return std::nullopt;
  std::string path;
  core::ObjectReader reader(*parsed);
  reader.text("path", path);
  if (!reader.ok()) return std::nullopt;
  return path;
}

template <class T>
Answer as_answer(const core::Result<T>& result) {
  if (!result) return core::fail(result.error());
  return to_json(*result);  // found beside the record's type
}

Answer read_tool(const Call& call, const tools::Folders& folders,
                 core::Result<tools::File> (*tool)(std::string_view, const tools::Folders&)) {
  auto path = path_argument(call);
  if (!path) return core::fail(kInvalidArguments);
  audit::log("call", {{"tool", call.name}, {"path", *path}});
  return as_answer(tool(*path, folders));
}

// Input actions as the screen takes them; only their form is checked here.
bool input_decodes(const Call& call) {
  auto parsed = core::parse_json(call.arguments);
  if (!parsed) return false;
  std::string action, text, key, direction;
  std::int64_t x = 0, y = 0;
  std::vector<std::string> modifiers;
  core::ObjectReader reader(*parsed);
  reader.text("action", action).integer("x", x).integer("y", y).text("text", text).text("key", key)
      .texts("modifiers", modifiers).text("direction", direction);
  return reader.ok();
}

}  // namespace

Answer Policy::dispatch(const core::Context&, const Call& call, const config::Config& config, bool pass,
                        const Reach& reach) {
  const std::string& tool = call.name;
  if (tool == "run") return run_command(call, config, pass);
  if (tool == "open") {
    auto parsed = core::parse_json(call.arguments);
    tools::OpenInput in;
    if (!parsed || !core::ObjectReader(*parsed).text("kind", in.kind).text("target", in.target).ok())
      return core::fail(kInvalidArguments);
    audit::log("call", {{"tool", tool}, {"kind", in.kind}, {"target", in.target}});
    return as_answer(tools::open(in, reach.folders));
  }
  if (tool == "input") return input(call);
  if (tool == "browser") return browser_tool(call, reach);
  if (tool == "files.get") return read_tool(call, reach.folders, tools::get);
  if (tool == "files.read") return read_tool(call, reach.folders, tools::read);
  if (tool == "files.list") {
    auto path = path_argument(call);
    if (!path) return core::fail(kInvalidArguments);
    audit::log("call", {{"tool", tool}, {"path", *path}});
    auto listing = tools::list(*path, reach.folders);
    if (!listing) return core::fail(listing.error());
    adjust_listing(reach, *listing, config.folders);
    return tools::to_json(*listing);
  }
  if (tool == "files.scan") {
    auto path = path_argument(call);
    if (!path) return core::fail(kInvalidArguments);
    audit::log("call", {{"tool", tool}, {"path", *path}});
    auto expanded = tools::expand(*path, reach.folders);
    if (!expanded) return core::fail(expanded.error());
    auto scanned = check::scan(*expanded, reach.folders);
    if (!scanned && scanned.error().is(check::no_scanner_error())) {
      return check::to_json(check::ScanResult{.path = *path, .note = scanned.error().text});
    }
    return as_answer(scanned);
  }
  if (tool == "files.check") {
    auto path = path_argument(call);
    if (!path) return core::fail(kInvalidArguments);
    audit::log("call", {{"tool", tool}, {"path", *path}});
    if (!options_.index) return core::fail(kNoIndex);
    std::string only;
    if (!path->empty()) {
      auto expanded = tools::expand(*path, config.folders);
      if (!expanded) return core::fail(expanded.error());
      auto resolved = tools::within(*expanded, config.folders);
      if (!resolved) return core::fail(resolved.error());
      only = *resolved;
    }
    if (auto fresh = options_.index->fresh(config.folders, kIndexAge); !fresh) return core::fail(fresh.error());
    return check::to_json(check::files(options_.index->snapshot()->entries, only));
  }
  if (tool == "files.summary") {
    auto parsed = core::parse_json(call.arguments);
    std::string since;
    if (!parsed || !core::ObjectReader(*parsed).text("changedSince", since).ok()) return core::fail(kInvalidArguments);
    audit::log("call", {{"tool", tool}});
    if (!options_.index) return core::fail(kNoIndex);
    if (auto fresh = options_.index->fresh(config.folders, kIndexAge); !fresh) return core::fail(fresh.error());
    return options_.index->summary(since);
  }
  if (tool == "files.write") {
    auto parsed = core::parse_json(call.arguments);
    tools::WriteInput in;
    if (!parsed || !core::ObjectReader(*parsed).text("action", in.action).text("path", in.path)
                         .text("content", in.content).text("data", in.data).text("to", in.to).ok())
      return core::fail(kInvalidArguments);
    json fields = {{"tool", tool}, {"op", in.action}, {"path", in.path}, {pass ? "pass" : "approved", true}};
    if (!in.to.empty()) fields["to"] = in.to;
    audit::log("call", fields);
    return as_answer(tools::write(reach.folders, in));
  }
  if (tool == "session.end") {
    audit::log("call", {{"tool", tool}});
    bool ended = options_.session && options_.session->end("done");
    return ordered_json{{"ended", ended}};
  }
  if (tool == "files.search") {
    auto parsed = core::parse_json(call.arguments);
    if (!parsed) return core::fail(kInvalidArguments);
    std::string query, type, since, before;
    core::ObjectReader reader(*parsed);
    reader.text("query", query).text("type", type).text("changedSince", since).text("changedBefore", before);
    if (!reader.ok()) return core::fail(kInvalidArguments);
    audit::log("call", {{"tool", tool}});
    if (!options_.index) return as_answer(tools::search(query, config.folders));
    if (auto fresh = options_.index->fresh(config.folders, kIndexAge); !fresh) return core::fail(fresh.error());
    return options_.index->search({query, type, since, before});
  }
  if (tool == "approvers.add") return add_approver(options_, config, call);
  if (tool == "session.start") return start_session(call, config, pass);
  if (tool == "screen.capture") return capture(call);
  if (tool == "browser.confirm") return confirm_in_browser(call, pass);
  return core::fail(tool + " is not available on this computer");
}

core::Status Policy::note_backing(const std::string& tool, bool pass,
                                  const std::function<bool(session::Manager&)>& spend, const char* gone,
                                  json& fields) const {
  if (!pass) {
    fields["approved"] = true;
    return {};
  }
  if (!options_.session || !spend(*options_.session)) {
    return refuse(tool, "not in the plan", {core::ErrorCode::kFailed, gone});
  }
  fields["pass"] = true;
  if (options_.on_change) options_.on_change();
  return {};
}

Answer Policy::run_command(const Call& call, const config::Config& config, bool pass) {
  auto parsed = core::parse_json(call.arguments);
  tools::RunInput in;
  if (!parsed || !core::ObjectReader(*parsed).text("command", in.command).ok()) return core::fail(kInvalidArguments);
  json fields = {{"tool", call.name}, {"command", in.command}};
  auto backed = note_backing(call.name, pass, [&](session::Manager& s) { return s.use_command(in.command); },
                             "the plan does not cover this command (any more): running it needs the passkey now",
                             fields);
  if (!backed) return core::fail(backed.error());
  audit::log("call", fields);
  return as_answer(tools::run(in, config.folders));
}

Answer Policy::start_session(const Call& call, const config::Config& config, bool pass) {
  auto parsed = core::parse_json(call.arguments);
  if (!parsed) return core::fail(kInvalidArguments);
  std::string purpose;
  std::int64_t minutes = 0;
  bool files = false;
  std::optional<PlanInput> plan_input;
  core::ObjectReader reader(*parsed);
  reader.text("purpose", purpose).integer("minutes", minutes).boolean("files", files).object("plan", [&](const json& v) {
    plan_input.emplace();
    return read_plan_input(v, *plan_input);
  });
  if (!reader.ok()) return core::fail(kInvalidArguments);
  session::Manager* sessions = options_.session.get();
  if (!sessions) return core::fail(kNoSessions);

  if (pass) {
    auto running = sessions->active();
    if (!running) return core::fail("the control session just ended: start a new one, with the passkey");
    audit::log("call", {{"tool", call.name}, {"purpose", purpose}, {"joined", running->id}});
    running->joined = true;
    return session::to_json(*running);
  }

  json fields = {{"tool", call.name}, {"purpose", purpose}, {"files", files}, {"approved", true}};
  std::optional<session::Plan> plan;
  if (plan_input) {
    auto checked = check_plan(config, *plan_input);
    if (!checked) return refuse(call.name, checked.error().text, checked.error());
    fields["plan"] = checked->id;
    fields["deletes"] = checked->deletes;
    fields["commands"] = checked->commands;
    if (!checked->buttons.empty()) {
      json buttons = json::array();
      for (const auto& b : checked->buttons) buttons.push_back({{"site", b.site}, {"label", b.label}});
      fields["buttons"] = std::move(buttons);
    }
    plan = std::move(*checked);
  }
  auto started = sessions->start_planned(purpose, std::chrono::minutes(minutes), files, plan);
  fields["until"] = core::local_seconds(started.until);
  audit::log("call", fields);
  return session::to_json(started);
}

Answer Policy::confirm_in_browser(const Call& call, bool pass) {
  auto parsed = core::parse_json(call.arguments);
  if (!parsed) return core::fail(kInvalidArguments);
  json tab;
  std::string ref, label, site;
  core::ObjectReader reader(*parsed);
  reader.any("tab", tab).text("ref", ref).text("label", label).text("site", site);
  if (!reader.ok()) return core::fail(kInvalidArguments);
  json fields = {{"tool", call.name}, {"ref", ref}, {"label", label}, {"site", site}};
  auto backed = note_backing(call.name, pass, [&](session::Manager& s) { return s.use_button(site, label); },
                             "the plan does not cover this button (any more): pressing it needs the passkey now",
                             fields);
  if (!backed) return core::fail(backed.error());
  audit::log("call", fields);
  return browser_call("click", {{"tab", tab}, {"ref", ref}, {"label", label}, {"site", site}, {"approved", true}});
}

Answer Policy::browser_tool(const Call& call, const Reach& reach) {
  auto args = arguments_object(call.arguments);
  if (!args) {
    auto parsed = core::parse_json(call.arguments);
    if (!parsed || !parsed->is_null()) return core::fail(kInvalidArguments);
    args = json::object();
  }
  std::string action = text_at(*args, "action");
  if (!is_browser_action(action)) return core::fail(core::quote(action) + " is not something Orvane can do in the browser");
  args->erase("approved");

  json fields = {{"tool", call.name}, {"op", action}};
  for (const char* key : {"ref", "url", "key"}) {
    if (args->contains(key)) fields[key] = (*args)[key];
  }
  if (auto text = args->find("text"); text != args->end() && text->is_string()) {
    fields["characters"] = core::rune_count(text->get<std::string>());
  }
  if (auto list = args->find("fields"); list != args->end() && list->is_array()) fields["fields"] = list->size();

  if (action == "upload") {
    auto expanded = tools::expand(text_at(*args, "path"), reach.folders);
    if (!expanded) return core::fail(expanded.error());
    auto resolved = tools::within(*expanded, reach.folders);
    if (!resolved) {
      audit::log("refused", {{"tool", call.name}, {"op", action}, {"reason", resolved.error().text}});
      return core::fail(resolved.error());
    }
    (*args)["path"] = *resolved;
    fields["path"] = *resolved;
  }
  audit::log("call", fields);
  return browser_call(action, *args);
}

Answer Policy::browser_call(std::string_view operation, const json& arguments) const {
  if (!options_.browser) return core::fail(kNoBrowser);
  auto scope = core::with_timeout(core::Context::background(), options_.timings.browser);
  return options_.browser->call(scope.context(), operation, arguments);
}

Answer Policy::capture(const Call&) { return core::fail(kNoScreen); }

Answer Policy::input(const Call& call) {
  if (!input_decodes(call)) return core::fail(kInvalidArguments);
  return core::fail(kNoScreen);
}

}  // namespace olink::policy
