#pragma once
// Cancellation with an optional deadline, derived from a parent, and waits that
// wake as soon as the context ends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.h"

namespace olink::core {

namespace detail {
struct ContextState;
}

using SteadyClock = std::chrono::steady_clock;

// Unregisters a callback of Context::subscribe when destroyed. After that the
// callback is not running and will not run: destroying (or reset()) waits for a
// callback that is running on another thread, so never destroy one while holding a
// lock that the callback takes.
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::shared_ptr<detail::ContextState> state, std::uint64_t id);
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription();
  void reset();

 private:
  std::shared_ptr<detail::ContextState> state_;
  std::uint64_t id_ = 0;
};

class CancelScope;
class Context;
CancelScope with_cancel(const Context& parent);
CancelScope with_timeout(const Context& parent, SteadyClock::duration timeout);

// A cheap handle; copies share the same cancellation.
class Context {
 public:
  // A context that never ends.
  static Context background();

  bool done() const;
  // kCanceled or kDeadline once ended.
  std::optional<Error> err() const;
  std::optional<SteadyClock::time_point> deadline() const;

  // Sleeps for `d`; false when the context ended first.
  bool sleep_for(SteadyClock::duration d) const;

  // Runs `fn` once when the context ends, on the thread that ends it (for a deadline,
  // the shared timer thread: `fn` must be short and never wait). Nothing is
  // registered when the context has already ended: check done() after subscribing.
  Subscription subscribe(std::function<void()> fn) const;

 private:
  friend class CancelScope;
  friend CancelScope with_cancel(const Context& parent);
  friend CancelScope with_timeout(const Context& parent, SteadyClock::duration timeout);
  explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ContextState> state_;
};

// Owns a derived context and cancels it when destroyed.
class CancelScope {
 public:
  CancelScope(CancelScope&&) noexcept = default;
  CancelScope& operator=(CancelScope&&) noexcept;
  ~CancelScope();

  const Context& context() const { return context_; }
  void cancel() const;
  // A copyable function that cancels the context.
  std::function<void()> canceler() const;

 private:
  friend CancelScope with_cancel(const Context& parent);
  friend CancelScope with_timeout(const Context& parent, SteadyClock::duration timeout);
  explicit CancelScope(Context context) : context_(std::move(context)) {}
  Context context_;
};

// A context that ends when cancelled or when `parent` ends.
CancelScope with_cancel(const Context& parent);
// The same, ending also after `timeout`.
CancelScope with_timeout(const Context& parent, SteadyClock::duration timeout);

// Waits on `cv` (with `lock` held) until `ready()` holds, `until` passes or `ctx`
// ends, whichever comes first. Gives ready().
template <class Ready>
bool wait(const Context& ctx, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
          Ready ready, std::optional<SteadyClock::time_point> until = std::nullopt) {
  if (ready()) return true;
  std::mutex* mu = lock.mutex();
  Subscription wake = ctx.subscribe([mu, &cv] {
    { std::lock_guard<std::mutex> guard(*mu); }
    cv.notify_all();
  });
  if (auto deadline = ctx.deadline(); deadline && (!until || *deadline < *until)) until = deadline;
  while (!ready() && !ctx.done()) {
    if (!until) {
      cv.wait(lock);
    } else if (cv.wait_until(lock, *until) == std::cv_status::timeout) {
      break;
    }
  }
  bool result = ready();
  // The wake-up callback takes `mu`: unsubscribe without holding it.
  lock.unlock();
  wake.reset();
  lock.lock();
  return result;
}

// A one-shot signal: fired once, waited on by many.
class Event {
 public:
  void fire();
  bool fired() const;
  // Waits until fired, `timeout` passed or `ctx` ended; gives fired().
  bool wait(const Context& ctx, std::optional<SteadyClock::duration> timeout = std::nullopt) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

// The one-slot signal queue: notify() never waits and drops the signal when one is
// already pending; a reader takes the pending signal.
class SignalQueue {
 public:
  enum class Wake { kSignal, kTimeout, kDone };

  void notify();
  Wake wait(const Context& ctx, std::optional<SteadyClock::duration> timeout = std::nullopt);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace olink::core
