// The dispatch: reads a call's arguments once, and hands a passed call to its tool's
// handler, which logs what is about to happen and runs the tool with the folders the
// call may use. The handlers of the file tools, commands and sessions live here.
#include "audit/audit.h"
#include "check/check.h"
#include "core/decode.h"
#include "policy/internal.h"

namespace olink::policy {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The index tools rescan first when the last scan is older than this.
constexpr auto kIndexAge = std::chrono::seconds(60);

template <class T>
Answer as_answer(const core::Result<T>& result) {
  if (!result) return core::fail(result.error());
  return to_json(*result);  // found beside the record's type
}

// Logs the "call" entry of a tool that takes one path.
void log_path_call(const Step& step, const PathArgument& in) {
  audit::log("call", {{"tool", step.call.name}, {"path", in.path}});
}

// Rescans when the index is older than kIndexAge for the allowed folders.
core::Status refresh_index(const Step& step) { return step.options.index->fresh(step.config.folders, kIndexAge); }

}  // namespace

core::Status note_backing(const Step& step, const std::function<bool(session::Manager&)>& spend, const char* gone,
                          json& fields) {
  if (step.backing != Backing::kPass) {
    fields["approved"] = true;
    return {};
  }
  const auto& sessions = step.options.session;
  if (!sessions || !spend(*sessions)) return refuse(step.call.name, "not in the plan", {core::ErrorCode::kFailed, gone});
  fields["pass"] = true;
  if (step.options.on_change) step.options.on_change();
  return {};
}

std::string Request::text(std::string_view key) const { return text_at(object, key); }

Request read_request(const Call& call, const ToolRow& tool) {
  auto parsed = core::parse_json(call.arguments);
  Request request{.call = call, .tool = tool, .object = json::object(), .arguments = tool.run.decode(parsed)};
  if (parsed && parsed->is_object()) request.object = std::move(*parsed);
  return request;
}

Answer dispatch(const Step& step, const Request& request) {
  if (!request.arguments) return core::fail(kInvalidArguments);
  return request.tool.run.handle(step, *request.arguments);
}

bool read(const json& value, PathArgument& out) { return core::ObjectReader(value).text("path", out.path).ok(); }

bool read(const json& value, index::Query& out) {
  return core::ObjectReader(value).text("query", out.text).text("type", out.type).text("changedSince", out.since)
      .text("changedBefore", out.before).ok();
}

bool read(const json& value, SummaryArguments& out) {
  return core::ObjectReader(value).text("changedSince", out.changed_since).ok();
}

bool read(const json& value, tools::WriteInput& out) {
  return core::ObjectReader(value).text("action", out.action).text("path", out.path).text("content", out.content)
      .text("data", out.data).text("to", out.to).ok();
}

bool read(const json& value, tools::OpenInput& out) {
  return core::ObjectReader(value).text("kind", out.kind).text("target", out.target).ok();
}

bool read(const json& value, tools::RunInput& out) { return core::ObjectReader(value).text("command", out.command).ok(); }

bool read(const json& value, PlanInput& out) {
  auto read_button = [&](const json& item) {
    session::Button button;
    if (!core::ObjectReader(item).text("site", button.site).text("label", button.label).ok()) return false;
    out.buttons.push_back(std::move(button));
    return true;
  };
  return core::ObjectReader(value).text("id", out.id).texts("deletes", out.deletes).texts("commands", out.commands)
      .objects("buttons", read_button).ok();
}

bool read(const json& value, SessionArguments& out) {
  return core::ObjectReader(value).text("purpose", out.purpose).integer("minutes", out.minutes)
      .boolean("files", out.files).object("plan", [&](const json& plan) { return read(plan, out.plan.emplace()); })
      .ok();
}

Answer search_files(const Step& step, const index::Query& query) {
  audit::log("call", {{"tool", step.call.name}});
  if (!step.options.index) return as_answer(tools::search(query.text, step.config.folders));
  OLINK_CHECK(refresh_index(step));
  return step.options.index->search(query);
}

Answer list_folder(const Step& step, const PathArgument& in) {
  log_path_call(step, in);
  OLINK_TRY(listing, tools::list(in.path, step.reach.folders));
  adjust_listing(step.reach, listing, step.config.folders);
  return tools::to_json(listing);
}

Answer summarize_files(const Step& step, const SummaryArguments& in) {
  audit::log("call", {{"tool", step.call.name}});
  if (!step.options.index) return core::fail(kNoIndex);
  OLINK_CHECK(refresh_index(step));
  return step.options.index->summary(in.changed_since);
}

Answer check_files(const Step& step, const PathArgument& in) {
  log_path_call(step, in);
  if (!step.options.index) return core::fail(kNoIndex);
  std::string only;
  if (!in.path.empty()) {
    OLINK_TRY(expanded, tools::expand(in.path, step.config.folders));
    OLINK_TRY(resolved, tools::within(expanded, step.config.folders));
    only = resolved;
  }
  OLINK_CHECK(refresh_index(step));
  return check::to_json(check::files(step.options.index->snapshot(), only));
}

Answer scan_file(const Step& step, const PathArgument& in) {
  log_path_call(step, in);
  OLINK_TRY(expanded, tools::expand(in.path, step.reach.folders));
  auto scanned = check::scan(expanded, step.reach.folders);
  if (!scanned && scanned.error().is(check::no_scanner_error())) {
    return check::to_json(check::ScanResult{.path = in.path, .note = scanned.error().text});
  }
  return as_answer(scanned);
}

Answer read_file(const Step& step, const PathArgument& in) {
  log_path_call(step, in);
  return as_answer(tools::read(in.path, step.reach.folders));
}

Answer get_file(const Step& step, const PathArgument& in) {
  log_path_call(step, in);
  return as_answer(tools::get(in.path, step.reach.folders));
}

Answer write_file(const Step& step, const tools::WriteInput& in) {
  json fields = {{"tool", step.call.name},
                 {"op", in.action},
                 {"path", in.path},
                 {step.backing == Backing::kPass ? "pass" : "approved", true}};
  if (!in.to.empty()) fields["to"] = in.to;
  audit::log("call", fields);
  return as_answer(tools::write(step.reach.folders, in));
}

Answer open_target(const Step& step, const tools::OpenInput& in) {
  audit::log("call", {{"tool", step.call.name}, {"kind", in.kind}, {"target", in.target}});
  return as_answer(tools::open(in, step.reach.folders));
}

Answer run_command(const Step& step, const tools::RunInput& in) {
  json fields = {{"tool", step.call.name}, {"command", in.command}};
  OLINK_CHECK(note_backing(step, [&](session::Manager& s) { return s.use_command(in.command); },
                           "the plan does not cover this command (any more): running it needs the passkey now",
                           fields));
  audit::log("call", fields);
  return as_answer(tools::run(in, step.config.folders));
}

Answer start_session(const Step& step, const SessionArguments& in) {
  session::Manager* sessions = step.options.session.get();
  if (!sessions) return core::fail(kNoSessions);

  if (step.backing == Backing::kPass) {
    auto running = sessions->active();
    if (!running) return core::fail("the control session just ended: start a new one, with the passkey");
    audit::log("call", {{"tool", step.call.name}, {"purpose", in.purpose}, {"joined", running->id}});
    running->joined = true;
    return session::to_json(*running);
  }

  json fields = {{"tool", step.call.name}, {"purpose", in.purpose}, {"files", in.files}, {"approved", true}};
  std::optional<session::Plan> plan;
  if (in.plan) {
    auto checked = check_plan(step.config, *in.plan);
    if (!checked) return refuse(step.call.name, checked.error().text, checked.error());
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
  auto started = sessions->start_planned(in.purpose, std::chrono::minutes(in.minutes), in.files, plan);
  fields["until"] = core::local_seconds(started.until);
  audit::log("call", fields);
  return session::to_json(started);
}

Answer end_session(const Step& step, const NoArguments&) {
  audit::log("call", {{"tool", step.call.name}});
  bool ended = step.options.session && step.options.session->end("done");
  return ordered_json{{"ended", ended}};
}

}  // namespace olink::policy
