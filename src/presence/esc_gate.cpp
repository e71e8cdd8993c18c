#include <mutex>

#include "core/settle.h"
#include "presence/presence.h"

namespace olink::presence {

struct EscGate::State {
  EscGateOptions options;
  std::mutex mu;
  bool held = false;
  int busy = 0;
  std::function<void()> cancel_timer;  // the pending release's
  std::uint64_t gen = 0;
  core::Settler settler;  // brings the key to `held`

  // Holds or releases until the key matches `held`, outside the lock and in turn: a
  // late Release after a new Hold would leave Esc free while the gate says it is held.
  void settle() {
    std::unique_lock<std::mutex> lock(mu);
    settler.settle(lock, held, [this](bool hold_it) {
      if (hold_it && options.hold) options.hold();
      if (!hold_it && options.release) options.release();
      if (options.changed) options.changed();
      return true;
    });
  }

  void cancel_release_locked() {
    if (cancel_timer) {
      cancel_timer();
      cancel_timer = nullptr;
    }
    ++gen;
  }

  void schedule_release_locked(const std::shared_ptr<State>& self) {
    cancel_release_locked();
    const std::uint64_t mine = ++gen;
    auto delay = options.after > core::SteadyClock::duration::zero() ? options.after : kDefaultAfter;
    std::weak_ptr<State> weak = self;
    auto fire = [weak, mine] {
      if (auto state = weak.lock()) state->release_if_current(mine);
    };
    cancel_timer = options.schedule ? options.schedule(delay, fire) : core::after(delay, fire);
  }

  void release_if_current(std::uint64_t mine) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (gen != mine || busy != 0 || !held) return;
      held = false;
      cancel_timer = nullptr;
    }
    settle();
  }
};

EscGate::EscGate(EscGateOptions options) : state_(std::make_shared<State>()) { state_->options = std::move(options); }

EscGate::~EscGate() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->cancel_release_locked();
}

void EscGate::begin(bool in_session) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    ++state_->busy;
    state_->cancel_release_locked();
    if (in_session) state_->held = true;
  }
  state_->settle();
}

void EscGate::end() {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->busy > 0) --state_->busy;
  if (state_->busy == 0 && state_->held) state_->schedule_release_locked(state_);
}

void EscGate::started() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->held = true;
    if (state_->busy == 0) state_->schedule_release_locked(state_);
  }
  state_->settle();
}

void EscGate::stopped() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->cancel_release_locked();
    state_->held = false;
  }
  state_->settle();
}

bool EscGate::held() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->held;
}

core::Status EscGate::without(const std::function<core::Status()>& action) {
  const bool before = held();
  if (before && state_->options.release) state_->options.release();
  core::Status result = action();
  if (before && held() && state_->options.hold) state_->options.hold();
  return result;
}

}  // namespace olink::presence
