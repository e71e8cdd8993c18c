#pragma once
// Timers a test fires by hand, for components that take a core::Scheduler.

#include <memory>
#include <utility>
#include <vector>

#include "core/timer.h"

namespace olink::testing {

class ManualTimers {
 public:
  struct Timer {
    core::SteadyClock::duration delay;
    std::function<void()> fn;
    bool cancelled = false;
  };

  // Schedules into this object; cancelling marks the timer, which a test can still fire
  // as a timer already taken to run would be.
  core::Scheduler scheduler() {
    return [this](core::SteadyClock::duration delay, std::function<void()> fn) {
      auto timer = std::make_shared<Timer>(Timer{delay, std::move(fn)});
      timers_.push_back(timer);
      return [timer] { timer->cancelled = true; };
    };
  }
  // Every timer scheduled so far, cancelled ones too, in order.
  const std::vector<std::shared_ptr<Timer>>& all() const { return timers_; }
  // The timers not cancelled.
  std::vector<std::shared_ptr<Timer>> armed() const {
    std::vector<std::shared_ptr<Timer>> out;
    for (const auto& t : timers_) {
      if (!t->cancelled) out.push_back(t);
    }
    return out;
  }
  // The timers not cancelled that last `delay`.
  std::vector<std::shared_ptr<Timer>> armed(core::SteadyClock::duration delay) const {
    std::vector<std::shared_ptr<Timer>> out;
    for (const auto& t : armed()) {
      if (t->delay == delay) out.push_back(t);
    }
    return out;
  }

 private:
  std::vector<std::shared_ptr<Timer>> timers_;
};

}  // namespace olink::testing
