#pragma once
// Control sessions: a span of time, approved once with a passkey, in which the
// assistant may use the browser, the screen and input, reach the user folder at Full
// control, and carry out an approved plan. At most one at a time.

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/timer.h"
#include "core/timetext.h"

namespace olink::session {

// A web page button that a plan lets the assistant press once.
struct Button {
  std::string site;
  std::string label;
};

struct Plan {
  std::string id;
  std::string home;                   // the user folder when the plan was checked
  std::vector<std::string> deletes;   // folders in which deleting is allowed
  std::vector<std::string> commands;  // each may run once
  std::vector<Button> buttons;        // each may be pressed once
};

struct Session {
  std::string id;  // 16 lowercase hex characters
  std::string purpose;
  core::Time until;
  bool files = false;  // the work pass
  std::optional<Plan> plan;
  bool joined = false;  // only in the answer to a session.start that joined
};

nlohmann::ordered_json to_json(const Button& button);
nlohmann::ordered_json to_json(const Plan& plan);
nlohmann::ordered_json to_json(const Session& session);

// Called after every start, with a copy of the session and whether one was already
// running; on the thread that started it, with no lock held (it may call back in).
using OnStart = std::function<void(const Session& session, bool renewed)>;
// Called after a session ended, with the reason ("time", "quiet", "done", "stop",
// "esc"); on the thread that ended it (a timer's task for "time" and "quiet"), with no
// lock held.
using OnEnd = std::function<void(const std::string& reason)>;

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  struct Options {
    std::function<core::Time()> now;  // the system clock when empty
    OnStart on_start;
    OnEnd on_end;
    std::chrono::nanoseconds quiet{};  // 5 minutes when zero
    core::Scheduler after;             // real timers when empty
  };

  static std::shared_ptr<Manager> create(Options options);

  // Starts a session or renews the running one; gives it as now stored. The length is
  // 10 minutes when not positive, then capped (2 hours with a plan, 30 minutes without).
  Session start_planned(const std::string& purpose, std::chrono::minutes length, bool files,
                        const std::optional<Plan>& plan);
  // Ends the running session and then calls OnEnd with `reason`; false (and no call)
  // when none ran.
  bool end(const std::string& reason);
  // The session's time is up but it is still stored, or one ended less than 30 minutes ago
  // (even while a newer one runs).
  bool ended_recently() const;
  // Marks one call as at work until the returned function is called.
  std::function<void()> working();
  // Spend one plan entry (the first equal one, byte for byte); false when no session
  // is active, it has no plan, or the entry is not (any more) in it.
  bool use_command(const std::string& command);
  bool use_button(const std::string& site, const std::string& label);
  // A copy of the running session; none when there is none or its time is up.
  std::optional<Session> active() const;

  // The callbacks as now set, and replacing them (the service wraps the caller's so
  // that the link announces every change too). Thread-safe.
  OnStart on_start() const;
  OnEnd on_end() const;
  void set_on_start(OnStart fn);
  void set_on_end(OnEnd fn);

 private:
  explicit Manager(Options options);
  core::Time now() const;
  void reset_quiet_locked();
  void stop_timers_locked();
  // Ends the session, only the one with `id` when given.
  bool end_matching(const std::optional<std::string>& id, const std::string& reason);
  bool active_locked() const;

  Options options_;
  mutable std::mutex mu_;
  std::optional<Session> current_;
  std::function<void()> stop_end_timer_;
  std::function<void()> stop_quiet_timer_;
  int working_ = 0;
  core::Time ended_{};
};

}  // namespace olink::session
