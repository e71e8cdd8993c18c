// The early level question: an approval notice starts asking the person to raise the
// level, so the call that follows finds the answer instead of asking anew.
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audit/audit.h"
#include "policy/catalogue.h"
#include "policy/internal.h"

namespace olink::policy {

// One question, asked on a thread of its own from construction on; a grace before
// withdrawing it waits on a second thread of its own. Destroying it withdraws the
// question and waits for both.
class Policy::EarlyQuestion {
 public:
  enum class State {
    kOpen,     // still asking
    kAllowed,  // yes, and the level was stored
    kRefused,  // no, in time
    kMissed,   // no answer: its time ran out or it was withdrawn
  };
  // Gives whether the person allowed the raise and it was stored; its context ends
  // after `life` or when the question is withdrawn.
  using Ask = std::function<bool(const core::Context&)>;

  EarlyQuestion(std::string tool, std::chrono::milliseconds life, Ask ask, std::function<core::Time()> now)
      : tool_(std::move(tool)),
        asking_(core::with_timeout(core::Context::background(), life)),
        thread_([this, ask = std::move(ask), now = std::move(now)] { run(ask, now); }) {}

  // The withdrawal ends the asking thread, joined as its member goes; the grace thread
  // is woken and joined first, since it uses the members.
  ~EarlyQuestion() {
    withdraw();
    {
      std::lock_guard<std::mutex> guard(mu_);
      closing_ = true;
    }
    grace_cv_.notify_all();
    if (grace_.joinable()) grace_.join();
  }

  EarlyQuestion(const EarlyQuestion&) = delete;
  EarlyQuestion& operator=(const EarlyQuestion&) = delete;

  const std::string& tool() const { return tool_; }

  bool open() const {
    std::lock_guard<std::mutex> guard(mu_);
    return state_ == State::kOpen;
  }

  // Marks that a call waits for the answer; false (and nothing marked) once it ended.
  bool join() {
    std::lock_guard<std::mutex> guard(mu_);
    if (state_ != State::kOpen) return false;
    joined_ = true;
    return true;
  }

  // The state once it ended, or kOpen when `timeout` passed or `ctx` ended first.
  State wait(const core::Context& ctx, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    core::wait(ctx, lock, cv_, [this] { return state_ != State::kOpen; }, core::SteadyClock::now() + timeout);
    return state_;
  }

  // When it ended; meaningful only once it did.
  core::Time ended_at() const {
    std::lock_guard<std::mutex> guard(mu_);
    return ended_at_;
  }

  void withdraw() const { asking_.cancel(); }

  // Withdraws it once `grace` has passed, unless a call joined it or it ended by then.
  // The first grace stands: a later one could only end later.
  void withdraw_after(std::chrono::milliseconds grace) {
    std::lock_guard<std::mutex> guard(mu_);
    if (grace_.joinable()) return;
    grace_ = std::thread([this, grace] { withdraw_unless_joined(grace); });
  }

 private:
  void run(const Ask& ask, const std::function<core::Time()>& now) {
    const bool yes = ask(asking_.context());
    const State ended = yes ? State::kAllowed : asking_.context().done() ? State::kMissed : State::kRefused;
    const core::Time at = now();  // a callback: not under the lock
    {
      std::lock_guard<std::mutex> guard(mu_);
      state_ = ended;
      ended_at_ = at;
    }
    cv_.notify_all();
    grace_cv_.notify_all();
    asking_.cancel();  // its deadline is no longer needed
  }

  void withdraw_unless_joined(std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> lock(mu_);
    if (grace_cv_.wait_for(lock, grace, [this] { return state_ != State::kOpen || closing_; })) return;
    if (joined_) return;
    lock.unlock();
    withdraw();
  }

  const std::string tool_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  State state_ = State::kOpen;  // under mu_, as the rest below
  bool joined_ = false;
  bool closing_ = false;  // the question is going: the grace thread leaves
  core::Time ended_at_{};
  // With mu_: the question ended or is going. A flag rather than a stop token: the
  // wait on a stop token hung now and then under Wine.
  std::condition_variable grace_cv_;
  core::CancelScope asking_;
  std::jthread thread_;  // starts once everything it uses exists
  std::thread grace_;    // the withdrawal after a grace, under mu_
};

void Policy::start_early(const config::Config& config, const std::string& tool, int company) {
  auto need = level_of(tool);
  if (!need || config.level >= *need || std::max(company, 1) < *need || !options_.ask) return;
  std::shared_ptr<EarlyQuestion> ended;  // let go after the lock: its thread is joined
  std::lock_guard<std::mutex> guard(early_mu_);
  if (early_ && early_->open()) return;
  ended = std::move(early_);
  // The question's thread uses this policy: its destructor waits for that thread.
  auto ask = [this, level = *need](const core::Context& ctx) {
    return options_.ask(ctx, fmt::format("level{}", level), "") && raise(level);
  };
  early_ = std::make_shared<EarlyQuestion>(tool, options_.timings.early_life, std::move(ask), [this] { return now(); });
}

Policy::EarlyAnswer Policy::answer_early(const core::Context& ctx, const std::string& tool, int need) {
  std::shared_ptr<EarlyQuestion> question;
  bool joined = false;
  {
    std::lock_guard<std::mutex> guard(early_mu_);
    question = early_;
    if (question && question->tool() == tool) joined = question->join();
  }
  if (!question || question->tool() != tool) return EarlyAnswer::kUndecided;
  const auto state = question->wait(ctx, options_.timings.ask);
  if (state == EarlyQuestion::State::kOpen) {
    question->withdraw();
    audit::log("asked", {{"kind", "level"}, {"allowed", false}, {"reason", "no answer"}});
    return EarlyAnswer::kNo;
  }
  {
    std::lock_guard<std::mutex> guard(early_mu_);
    if (early_ == question) early_.reset();
  }
  if (state == EarlyQuestion::State::kMissed || now() - question->ended_at() > options_.timings.early_life) {
    return EarlyAnswer::kUndecided;
  }
  if (state == EarlyQuestion::State::kRefused) return EarlyAnswer::kNo;
  if (joined) return EarlyAnswer::kYes;
  auto loaded = load();
  if (loaded && loaded->has_value() && (*loaded)->level >= need) return EarlyAnswer::kYes;
  return EarlyAnswer::kUndecided;
}

void Policy::drop_early() {
  std::shared_ptr<EarlyQuestion> question;
  {
    std::lock_guard<std::mutex> guard(early_mu_);
    question = early_;
  }
  if (question && question->open()) question->withdraw_after(options_.timings.early_grace);
}

}  // namespace olink::policy
