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
#include "session/session.h"

namespace olink::policy {

// One tool call as the relay delivers it.
struct Call {
  std::string name;
  std::string arguments;  // raw JSON; may be empty
  int level = 0;          // the company level; 0 when the service sent none
  std::string approval;   // raw JSON; may be empty or null
};

// The keep-awake keeper, touched once per gated call.
class Awake {
 public:
  virtual ~Awake() = default;
  virtual void touch() = 0;
};

// The browser bridge.
class Browser {
 public:
  virtual ~Browser() = default;
  virtual core::Result<nlohmann::ordered_json> call(const core::Context& ctx, std::string_view operation,
                                                    const nlohmann::json& arguments) = 0;
};

struct Options {
  // Loads config.json; called at the start of every call.
  std::function<core::Result<std::optional<config::Config>>()> load;
  std::string state_path;                  // approvals.json
  std::function<core::Time()> now;         // the system clock when empty
  std::shared_ptr<Awake> awake;
  std::shared_ptr<index::Index> index;  // the index tools fall back or refuse without it
  std::shared_ptr<session::Manager> session;
  std::function<void(const std::string& tool, const std::string& subject)> activity;
  std::function<void()> finished;
  std::function<void(const std::string& kind, const std::string& line, const std::string& url)> notify;
  std::function<core::Time()> paused_until;
  std::function<core::Status(const config::Config&)> save;  // config::save when empty
  std::function<void()> on_change;
  // Asks the person at the computer; true means allowed. Nothing is asked without it.
  std::function<bool(const core::Context& ctx, const std::string& kind, const std::string& detail)> ask;
  std::shared_ptr<Browser> browser;

  // How long the person has to answer; shortened only by tests.
  struct Timings {
    std::chrono::milliseconds ask{40'000};
    std::chrono::milliseconds early_life{120'000};
    std::chrono::milliseconds early_grace{10'000};
    std::chrono::milliseconds browser{60'000};
  } timings;
};

using Answer = core::Result<nlohmann::ordered_json>;

class Policy {
 public:
  static std::shared_ptr<Policy> create(Options options);

  // Runs one call: a result value, or an error whose text goes back to the service.
  // `ctx` is the relay connection's; it bounds the questions put to the person.
  Answer handle(const core::Context& ctx, const Call& call);
  // True before the first gated call, or when at least `quiet` has passed since the last.
  bool idle(std::chrono::nanoseconds quiet) const;

 private:
  class EarlyQuestion;
  enum class EarlyAnswer { kUndecided, kYes, kNo };
  explicit Policy(Options options);

  // The early level question: an approval notice starts it for its tool (at most one
  // is open); the call for that tool takes its answer, waiting for it while it is
  // open; a "clear" notice withdraws it after the grace unless a call waits for it.
  void start_early(const config::Config& config, const std::string& tool, int company);
  EarlyAnswer answer_early(const core::Context& ctx, const std::string& tool, int need);
  void drop_early();

  core::Time now() const;
  bool paused() const;
  core::Result<std::optional<config::Config>> load() const;
  core::Status raise(int level) const;

  Answer gate(const core::Context& ctx, const Call& call, config::Config& config);
  // Raises `config`'s level where the company allows it and the person agrees
  // (early or now), then refuses a call the computer's or the company's level does not
  // allow. Errors: the raise's (not logged), "local level" and "company level".
  core::Status check_level(const core::Context& ctx, config::Config& config, const std::string& tool, int need,
                           int company);
  Answer notify(const config::Config& config, const Call& call);

  Options options_;
  std::atomic<std::int64_t> last_call_{0};  // Unix nanoseconds; 0 before the first call
  std::mutex early_mu_;
  std::shared_ptr<EarlyQuestion> early_;  // after options_: its thread uses them
};

// One line for a notice: control characters blanked, white space collapsed, at most
// 160 characters.
std::string clean_line(std::string_view text);
// The chat address when it is on the service's host or a sibling host; empty otherwise.
std::string chat_url(std::string_view address, std::string_view service);

}  // namespace olink::policy
