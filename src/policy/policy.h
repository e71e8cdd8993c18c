#pragma once
// The call gate: every tool call passes Policy::handle, which decides in a fixed
// order whether it may run (pairing, pause, catalogue, levels, approval, session,
// reach), asks the person where only they can allow more, and dispatches it.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "core/timetext.h"
#include "index/index.h"
#include "screen/screen.h"
#include "session/session.h"

namespace olink::approval {
class KeyCache;
}  // namespace olink::approval

namespace olink::policy {

// One tool call as the relay delivers it.
struct Call {
  std::string name;
  std::string arguments;  // raw JSON; may be empty
  int level = 0;          // the company level; 0 when the service sent none
  std::string approval;   // raw JSON; may be empty or null
};

// The keep-awake keeper.
class Awake {
 public:
  virtual ~Awake() = default;
  // Once per gated call that is not paused, on the call's thread.
  virtual void touch() = 0;
};

// The browser bridge.
class Browser {
 public:
  virtual ~Browser() = default;
  // Runs one operation in the browser; its answer is the tool's answer unchanged, its
  // error the tool's error. On the call's thread, with a context of its own that ends
  // after Options::Timings::browser whatever becomes of the call.
  virtual core::Result<nlohmann::ordered_json> call(const core::Context& ctx, std::string_view operation,
                                                    const nlohmann::json& arguments) = 0;
};

// The person's screen, mouse and keyboard, as the desktop gives them.
class Screen {
 public:
  virtual ~Screen() = default;
  // One screenshot and the frame it was taken in. On the call's thread.
  virtual core::Result<screen::Captured> capture() = 0;
  // One input action at `frame`'s points. On the call's thread.
  virtual core::Status perform(const screen::Frame& frame, const screen::Input& input) = 0;
  // When the person last used the mouse or keyboard; the epoch when never.
  virtual core::Time last_human() = 0;
};

// ErrHeld: the person touched the mouse or keyboard since the last screenshot or input.
core::Error held_error();

// Filled once before the first call and never changed; every field may be left empty,
// which switches its feature off as said. "The call's thread" is the thread that runs
// Policy::handle for that call; several calls run at once, so every callback may be
// called from several threads at the same time. No callback is called with a lock of
// the policy held.
struct Options {
  // Loads config.json: at the start of every call, afresh before a level raise, and
  // when a call takes an early answer given before it came. Empty: config::load.
  std::function<core::Result<std::optional<config::Config>>()> load;
  std::string state_path;                  // approvals.json, the approvals' replay store
  std::function<core::Time()> now;         // the system clock when empty; any thread
  std::shared_ptr<Awake> awake;
  std::shared_ptr<index::Index> index;  // the index tools fall back or refuse without it
  std::shared_ptr<session::Manager> session;  // no control sessions without it
  // A call passed the gate and starts its work (previews excepted), with the tool and
  // the `path` or else `query` text of its arguments ("" when neither reads as text).
  // On the call's thread, before its arguments are checked, so a call refused with
  // "invalid arguments" has one too.
  std::function<void(const std::string& tool, const std::string& subject)> activity;
  // Once for every call that was given to `activity` (whether or not `activity` is
  // set), when its work ends however it ends; on the call's thread, before the
  // session's working mark is released.
  std::function<void()> finished;
  // The notify tool: show `line` (cleaned) of `kind` with the checked chat address or
  // "". On the call's thread; never while paused.
  std::function<void(const std::string& kind, const std::string& line, const std::string& url)> notify;
  // Until when the person paused the assistant; a past time is not paused. Read at
  // every call and every notice, on the call's thread.
  std::function<core::Time()> paused_until;
  // Stores config.json; config::save when empty. After the person allowed a level (on
  // the call's thread, or the early question's own thread) or a folder (on the call's
  // thread), and for approvers.add (on the call's thread).
  std::function<core::Status(const config::Config&)> save;
  // config.json was saved for a level or folder the person allowed, or a call spent an
  // entry of the session's plan; on the thread that did it, as for `save`. Not for
  // approvers.add.
  std::function<void()> on_change;
  // Asks the person at the computer and waits for the answer; true means allowed. The
  // kinds are "level2", "level3" (empty detail) and "folder" (the folder's path). On
  // the call's thread with a context that ends after Timings::ask or with the call's;
  // for an early question on that question's own thread with a context that ends after
  // Timings::early_life or when the question is withdrawn. It must give up (no) once
  // its context ends. Nothing is asked without it.
  std::function<bool(const core::Context& ctx, const std::string& kind, const std::string& detail)> ask;
  std::shared_ptr<Browser> browser;  // the browser tools say it is not available without it
  std::shared_ptr<Screen> screen;    // the screen tools say it is not available without it
  // Holds the assistant back after the person used the computer, until they let it go
  // on (true) or not; on the call's thread with a context that ends after
  // Timings::hold. Its answer is not used: input waits for a new screenshot either way.
  std::function<bool(const core::Context& ctx)> hold;

  // How long the person has to answer; shortened only by tests.
  struct Timings {
    std::chrono::milliseconds ask{40'000};           // a question asked by a call
    std::chrono::milliseconds early_life{120'000};   // an early question, and how long its answer counts
    std::chrono::milliseconds early_grace{10'000};   // from a "clear" notice to withdrawing it
    std::chrono::milliseconds browser{60'000};       // one browser operation
    std::chrono::milliseconds hold{45'000};          // the hold after the person used the computer
  } timings;
};

// A call's result value, or an error whose text goes back to the service.
using Answer = core::Result<nlohmann::ordered_json>;

struct ScreenState;

class Policy {
 public:
  // The policy for `options`; it keeps them for its whole life. Destroying it
  // withdraws an early question still open and waits for that question's thread, so
  // it must not be destroyed from inside an `ask` callback.
  static std::shared_ptr<Policy> create(Options options);

  // Runs one call and gives the tool's answer, or an error: "this computer is not
  // paired" (ErrNotPaired), the pause, an unknown tool, the level, the approval
  // (kRejected), the session and the reach refusals, "invalid arguments", or the
  // tool's own error. Refusals are logged as "refused", work as "call". `ctx` is the
  // relay connection's; it bounds the questions put to the person. Any thread; calls
  // may run at once.
  Answer handle(const core::Context& ctx, const Call& call);
  // True before the first gated call, or when at least `quiet` has passed since the
  // last one. Any thread.
  bool idle(std::chrono::nanoseconds quiet) const;

 private:
  class EarlyQuestion;
  enum class EarlyAnswer { kUndecided, kYes, kNo };
  explicit Policy(Options options);

  core::Time now() const;
  bool paused() const;
  core::Result<std::optional<config::Config>> load() const;
  // Stores `level` unless the stored one is as high already; logs "level". Errors:
  // ErrNotPaired, or the save's.
  core::Status raise(int level) const;

  Answer gate(const core::Context& ctx, const Call& call, config::Config& config);
  // Raises `config`'s level where the company allows it and the person agrees
  // (early or now), then refuses a call the computer's or the company's level does not
  // allow. Errors: the raise's (not logged), "local level" and "company level".
  core::Status check_level(const core::Context& ctx, config::Config& config, const std::string& tool, int need,
                           int company);
  Answer notify(const config::Config& config, const Call& call);

  // The early level question: an approval notice starts it for its tool (at most one
  // is open); the call for that tool takes its answer, waiting for it while it is
  // open; a "clear" notice withdraws it after the grace unless a call waits for it.
  void start_early(const config::Config& config, const std::string& tool, int company);
  EarlyAnswer answer_early(const core::Context& ctx, const std::string& tool, int need);
  void drop_early();

  Options options_;
  std::atomic<std::int64_t> last_call_{0};  // Unix nanoseconds; 0 before the first call
  std::mutex early_mu_;
  std::shared_ptr<EarlyQuestion> early_;  // after options_: its thread uses them
  std::shared_ptr<ScreenState> screen_;   // the last screenshot's frame, and when the screen was last used
  std::shared_ptr<approval::KeyCache> keys_;  // the passkeys' public keys, parsed once
};

// One line for a notice: control characters blanked, white space collapsed, at most
// 160 characters (the 160th "…" when cut).
std::string clean_line(std::string_view text);
// The chat address in normal form when it is an https address (http only when the
// service's is) on the service's host or a sibling host, with the same port and a
// path under /c/; empty otherwise.
std::string chat_url(std::string_view address, std::string_view service);

}  // namespace olink::policy
