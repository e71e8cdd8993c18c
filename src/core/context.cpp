#include "core/context.h"

#include "core/deadlines.h"

#include <map>
#include <thread>

namespace olink::core {
namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  ErrorCode reason = ErrorCode::kCanceled;
  std::optional<SteadyClock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  bool firing = false;
  std::thread::id firing_thread;
  Subscription parent_link;
  std::uint64_t deadline_timer = 0;  // in Deadlines::shared(); 0 when none. Set once, before sharing.

  ~ContextState() {
    if (deadline_timer != 0) Deadlines::shared().remove(deadline_timer);
  }

  bool deadline_passed() const { return deadline && SteadyClock::now() >= *deadline; }

  bool is_done() {
    std::lock_guard<std::mutex> guard(mu);
    return ended || deadline_passed();
  }

  void end(ErrorCode why) {
    std::map<std::uint64_t, std::function<void()>> to_run;
    {
      std::lock_guard<std::mutex> guard(mu);
      if (ended) return;
      ended = true;
      reason = why;
      to_run.swap(callbacks);
      firing = true;
      firing_thread = std::this_thread::get_id();
    }
    cv.notify_all();
    for (auto& [id, fn] : to_run) fn();
    // Destroyed while still firing, so a Subscription reset meanwhile waits for that too.
    to_run.clear();
    {
      std::lock_guard<std::mutex> guard(mu);
      firing = false;
    }
    cv.notify_all();
    parent_link.reset();
  }

  Subscription subscribe(std::function<void()> fn) {
    std::lock_guard<std::mutex> guard(mu);
    if (ended) return {};
    std::uint64_t id = next_id++;
    callbacks.emplace(id, std::move(fn));
    return Subscription(shared_from_this(), id);
  }

  void unsubscribe(std::uint64_t id) {
    std::unique_lock<std::mutex> lock(mu);
    if (callbacks.erase(id) > 0) return;
    // Taken for firing: wait until it has run, unless we are inside it.
    if (firing && firing_thread != std::this_thread::get_id()) {
      cv.wait(lock, [this] { return !firing; });
    }
  }
};

}  // namespace detail

using detail::ContextState;

Subscription::Subscription(std::shared_ptr<ContextState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

Subscription::~Subscription() { reset(); }

void Subscription::reset() {
  if (state_) state_->unsubscribe(id_);
  state_.reset();
}

Context Context::background() { return Context(std::make_shared<ContextState>()); }

bool Context::done() const { return state_->is_done(); }

std::optional<Error> Context::err() const {
  std::lock_guard<std::mutex> guard(state_->mu);
  if (state_->ended) {
    if (state_->reason == ErrorCode::kDeadline) return Error{ErrorCode::kDeadline, "context deadline exceeded"};
    return Error{ErrorCode::kCanceled, "context canceled"};
  }
  if (state_->deadline_passed()) return Error{ErrorCode::kDeadline, "context deadline exceeded"};
  return std::nullopt;
}

std::optional<SteadyClock::time_point> Context::deadline() const { return state_->deadline; }

bool Context::sleep_for(SteadyClock::duration d) const {
  auto until = SteadyClock::now() + d;
  std::unique_lock<std::mutex> lock(state_->mu);
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  state_->cv.wait_until(lock, until, [this] { return state_->ended; });
  return !state_->ended && !state_->deadline_passed();
}

Subscription Context::subscribe(std::function<void()> fn) const { return state_->subscribe(std::move(fn)); }

namespace {

std::shared_ptr<ContextState> derive(const Context& parent, const std::shared_ptr<ContextState>& parent_state) {
  auto child = std::make_shared<ContextState>();
  child->deadline = parent.deadline();
  std::weak_ptr<ContextState> weak_child = child;
  std::weak_ptr<ContextState> weak_parent = parent_state;
  child->parent_link = parent.subscribe([weak_child, weak_parent] {
    auto c = weak_child.lock();
    auto p = weak_parent.lock();
    if (!c) return;
    ErrorCode why = ErrorCode::kCanceled;
    if (p) {
      std::lock_guard<std::mutex> guard(p->mu);
      why = p->reason;
    }
    c->end(why);
  });
  if (auto err = parent.err()) child->end(err->code);
  return child;
}

}  // namespace

CancelScope& CancelScope::operator=(CancelScope&& other) noexcept {
  if (this != &other) {
    cancel();
    context_ = std::move(other.context_);
  }
  return *this;
}

CancelScope::~CancelScope() { cancel(); }

void CancelScope::cancel() const {
  if (context_.state_) context_.state_->end(ErrorCode::kCanceled);
}

std::function<void()> CancelScope::canceler() const {
  std::weak_ptr<ContextState> weak = context_.state_;
  return [weak] {
    if (auto state = weak.lock()) state->end(ErrorCode::kCanceled);
  };
}

CancelScope with_cancel(const Context& parent) { return CancelScope(Context(derive(parent, parent.state_))); }

CancelScope with_timeout(const Context& parent, SteadyClock::duration timeout) {
  auto child = derive(parent, parent.state_);
  auto until = SteadyClock::now() + timeout;
  {
    std::lock_guard<std::mutex> guard(child->mu);
    if (!child->deadline || until < *child->deadline) child->deadline = until;
    until = *child->deadline;
  }
  std::weak_ptr<ContextState> weak = child;
  // Ending a context only wakes its waiters: short enough for the timer thread.
  child->deadline_timer = detail::Deadlines::shared().add(until, detail::Deadlines::RunOn::kTimerThread, [weak] {
    if (auto state = weak.lock()) state->end(ErrorCode::kDeadline);
  });
  return CancelScope(Context(std::move(child)));
}

void Event::fire() {
  // Notified under the lock: a waiter that sees fired_ may destroy the event at once.
  std::lock_guard<std::mutex> guard(mu_);
  fired_ = true;
  cv_.notify_all();
}

bool Event::fired() const {
  std::lock_guard<std::mutex> guard(mu_);
  return fired_;
}

bool Event::wait(const Context& ctx, std::optional<SteadyClock::duration> timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  std::optional<SteadyClock::time_point> until;
  if (timeout) until = SteadyClock::now() + *timeout;
  return core::wait(ctx, lock, cv_, [this] { return fired_; }, until);
}

void SignalQueue::notify() {
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (pending_) return;
    pending_ = true;
  }
  cv_.notify_all();
}

SignalQueue::Wake SignalQueue::wait(const Context& ctx, std::optional<SteadyClock::duration> timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  std::optional<SteadyClock::time_point> until;
  if (timeout) until = SteadyClock::now() + *timeout;
  if (core::wait(ctx, lock, cv_, [this] { return pending_; }, until)) {
    pending_ = false;
    return Wake::kSignal;
  }
  return ctx.done() ? Wake::kDone : Wake::kTimeout;
}

}  // namespace olink::core
