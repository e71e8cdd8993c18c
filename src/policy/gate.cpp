#include <fmt/format.h>

#include "audit/audit.h"
#include "approval/approval.h"
#include "policy/catalogue.h"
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

Policy::Policy(Options options) : options_(std::move(options)) {}

core::Time Policy::now() const { return options_.now ? options_.now() : core::Clock::now(); }

bool Policy::paused() const { return options_.paused_until && now() < options_.paused_until(); }

core::Result<std::optional<config::Config>> Policy::load() const {
  return options_.load ? options_.load() : config::load();
}

bool Policy::idle(nanoseconds quiet) const {
  std::int64_t last = last_call_.load();
  if (last == 0) return true;
  auto since = now().time_since_epoch() - duration_cast<core::Clock::duration>(nanoseconds(last));
  return since >= quiet;
}

namespace {

// The subject shown while a call works: its path or query.
std::string subject_of(const Call& call) {
  auto args = arguments_object(call.arguments);
  if (!args) return "";
  std::string path = text_at(*args, "path");
  return path.empty() ? text_at(*args, "query") : path;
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

}  // namespace

Answer Policy::handle(const core::Context& ctx, const Call& call) {
  auto loaded = load();
  if (!loaded || !loaded->has_value()) return core::fail(config::not_paired_error());
  config::Config config = std::move(**loaded);
  if (call.name == "notify") return notify(config, call);
  return gate(ctx, call, config);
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

  auto level = level_of(tool);
  if (!level) return refuse(tool, "unknown tool", {core::ErrorCode::kFailed, tool + " is not available on this computer"});
  const int need = *level;
  const int company = std::max(call.level, 1);

  if (config.level < need && need <= company) {
    const EarlyAnswer early = answer_early(ctx, tool, need);
    bool ok = early == EarlyAnswer::kYes;
    if (early == EarlyAnswer::kUndecided && ask(ctx, fmt::format("level{}", need), "")) {
      if (auto raised = raise(need); !raised) return core::fail(raised.error());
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

  session::Manager* sessions = options_.session.get();
  bool pass = false;
  bool approved = false;
  if (needs_approval(tool)) {
    auto approval = approval::decode(call.approval);
    if (!approval) pass = pass_covers(sessions, config, call);
    if (!pass) {
      if (!approval && (is_pass_kind(call) || is_plan_kind(call)) && sessions && sessions->ended_recently()) {
        return refuse(tool, "work pass ended",
                      {core::ErrorCode::kFailed,
                       "the work pass on this computer ended (Esc, Stop or its time): this step needs the passkey now"});
      }
      approval::Verifier verifier{config.device_id, config.trusted(), options_.state_path, [this] { return now(); }};
      auto verified = verifier.check(tool, call.arguments, approval);
      if (!verified) return refuse(tool, verified.error().text, verified.error());
      approved = true;
    }
  }

  if (needs_session(tool)) {
    if (!sessions) return core::fail(kNoSessions);
    if (!sessions->active()) {
      return refuse(tool, "no control session",
                    {core::ErrorCode::kFailed, "this needs a control session: start one first"});
    }
  }

  bool backed = approved || (sessions && sessions->active());
  bool full = std::min(config.level, company) >= 3;
  auto reached = reach(ctx, config, full, backed, call);
  if (!reached) return refuse(tool, reached.error().text, reached.error());

  std::optional<WorkMarks> marks;
  if (!is_preview(call)) {
    std::function<void()> release = sessions ? sessions->working() : nullptr;
    if (options_.activity) options_.activity(tool, subject_of(call));
    marks.emplace(std::move(release), options_.finished);
  }
  return dispatch(ctx, call, config, pass, *reached);
}

}  // namespace olink::policy
