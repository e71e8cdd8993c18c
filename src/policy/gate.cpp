#include <fmt/format.h>

#include "audit/audit.h"
#include "approval/approval.h"
#include "policy/internal.h"

namespace olink::policy {

using namespace std::chrono;

std::unexpected<core::Error> refuse(const std::string& tool, const std::string& reason, core::Error error) {
  audit::log("refused", {{"tool", tool}, {"reason", reason}});
  return std::unexpected(std::move(error));
}

std::unexpected<core::Error> refuse(const std::string& tool, const std::string& reason) {
  return refuse(tool, reason, core::Error{core::ErrorCode::kFailed, reason});
}

std::shared_ptr<Policy> Policy::create(Options options) {
  return std::shared_ptr<Policy>(new Policy(std::move(options)));
}

Policy::Policy(Options options)
    : options_(std::move(options)),
      screen_(std::make_shared<ScreenState>()),
      keys_(std::make_shared<approval::KeyCache>()) {}

core::Time Policy::now() const { return policy::now(options_); }

bool Policy::paused() const { return options_.paused_until && now() < options_.paused_until(); }

core::Result<std::optional<config::Config>> Policy::load() const { return policy::load(options_); }

bool Policy::idle(nanoseconds quiet) const {
  std::int64_t last = last_call_.load();
  if (last == 0) return true;
  auto since = now().time_since_epoch() - duration_cast<core::Clock::duration>(nanoseconds(last));
  return since >= quiet;
}

namespace {

// The subject shown while a call works: its path or query.
std::string subject_of(const Request& request) {
  std::string path = request.text("path");
  return path.empty() ? request.text("query") : path;
}

// Ends the work markers of a call on every way out: Finished before the session mark.
class WorkMarks {
 public:
  WorkMarks(std::function<void()> release, std::function<void()> finished)
      : release_(std::move(release)), finished_(std::move(finished)) {}
  ~WorkMarks() {
    if (finished_) finished_();
    if (release_) release_();
  }
  WorkMarks(const WorkMarks&) = delete;
  WorkMarks& operator=(const WorkMarks&) = delete;

 private:
  std::function<void()> release_;
  std::function<void()> finished_;
};

// The passkey step, for tools that need an approval: a call without one may be covered
// by the running session's pass or plan; otherwise its approval must verify.
core::Result<Backing> check_approval(const Options& options, const std::shared_ptr<approval::KeyCache>& keys,
                                     const config::Config& config, const Request& request) {
  const std::string& tool = request.call.name;
  if (!request.tool.needs_approval) return Backing::kNone;
  const session::Manager* sessions = options.session.get();
  auto approval = approval::decode(request.call.approval);
  if (!approval && pass_covers(sessions, config, request)) return Backing::kPass;
  if (!approval && standing_of(request) != Standing::kNone && sessions && sessions->ended_recently()) {
    return refuse(tool, "work pass ended",
                  {core::ErrorCode::kFailed,
                   "the work pass on this computer ended (Esc, Stop or its time): this step needs the passkey now"});
  }
  approval::Verifier verifier{config.device_id, config.trusted(), options.state_path,
                              [&options] { return now(options); }, keys};
  auto verified = verifier.check(tool, request.call.arguments, approval);
  if (!verified) return refuse(tool, verified.error().text, verified.error());
  return Backing::kApproved;
}

// The session step, for tools that run only inside a control session.
core::Status check_session(const Options& options, const Request& request) {
  if (!request.tool.needs_session) return {};
  if (!options.session) return core::fail(kNoSessions);
  if (!options.session->active()) {
    return refuse(request.call.name, "no control session",
                  {core::ErrorCode::kFailed, "this needs a control session: start one first"});
  }
  return {};
}

// What backs the call for reach: its approval, else a running session.
Backing reach_backing(const Options& options, Backing approval) {
  if (approval == Backing::kApproved) return Backing::kApproved;
  return options.session && options.session->active() ? Backing::kSession : Backing::kNone;
}

}  // namespace

Answer Policy::handle(const core::Context& ctx, const Call& call) {
  auto loaded = load();
  if (!loaded || !loaded->has_value()) return core::fail(config::not_paired_error());
  config::Config config = std::move(**loaded);
  if (call.name == "notify") return notify(config, call);
  return gate(ctx, call, config);
}

core::Status Policy::check_level(const core::Context& ctx, config::Config& config, const std::string& tool, int need,
                                 int company) {
  if (config.level < need && need <= company) {
    const EarlyAnswer early = answer_early(ctx, tool, need);
    bool ok = early == EarlyAnswer::kYes;
    if (early == EarlyAnswer::kUndecided && ask(ctx, options_, fmt::format("level{}", need), "")) {
      OLINK_CHECK(raise(need));
      ok = true;
    }
    if (ok) config.level = std::max(config.level, need);
  }
  if (config.level < need) {
    return refuse(tool, "local level",
                  {core::ErrorCode::kFailed,
                   fmt::format("this needs level {}, and this computer allows level {}; only the person at the "
                               "computer can allow it (Orvane Link asked, or it is in its menu)",
                               need, config.level)});
  }
  if (need > company) {
    return refuse(tool, "company level",
                  {core::ErrorCode::kFailed,
                   fmt::format("this needs level {}, and your company allows level {}", need, company)});
  }
  return {};
}

Answer Policy::gate(const core::Context& ctx, const Call& call, config::Config& config) {
  const std::string& tool = call.name;
  if (paused()) {
    return refuse(tool, "paused on this computer",
                  {core::ErrorCode::kFailed, "Orvane is paused on this computer until " +
                                                 core::local_hours_minutes(options_.paused_until())});
  }
  last_call_.store(duration_cast<nanoseconds>(now().time_since_epoch()).count());
  if (options_.awake) options_.awake->touch();

  const ToolRow* row = find_tool(tool);
  if (!row) return refuse(tool, "unknown tool", {core::ErrorCode::kFailed, tool + " is not available on this computer"});
  const Request request = read_request(call, *row);
  const int company = std::max(call.level, 1);
  OLINK_CHECK(check_level(ctx, config, tool, row->level, company));
  OLINK_TRY(backing, check_approval(options_, keys_, config, request));
  OLINK_CHECK(check_session(options_, request));

  const Control control = std::min(config.level, company) >= 3 ? Control::kFull : Control::kBelowFull;
  auto reached = reach(ctx, options_, config, control, reach_backing(options_, backing), request);
  if (!reached) return refuse(tool, reached.error().text, reached.error());

  std::optional<WorkMarks> marks;
  if (!is_preview(request)) {
    const auto& sessions = options_.session;
    std::function<void()> release = sessions ? sessions->working() : nullptr;
    if (options_.activity) options_.activity(tool, subject_of(request));
    marks.emplace(std::move(release), options_.finished);
  }
  return dispatch(Step{ctx, options_, call, config, *reached, backing, screen_.get()}, request);
}

}  // namespace olink::policy
