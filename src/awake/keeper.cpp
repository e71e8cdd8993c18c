#include "awake/awake.h"

namespace olink::awake {

Keeper::Keeper(KeeperOptions options) : options_(std::move(options)) {}

Keeper::~Keeper() { withdraw(); }

core::Time Keeper::now() const { return options_.now ? options_.now() : core::Clock::now(); }

bool Keeper::on_power() const { return options_.on_power ? options_.on_power() : on_mains(); }

// The holder's calls go on the bus and may block: never under the lock, or every tool
// call's touch would wait for them.
void Keeper::settle(std::unique_lock<std::mutex>& lock) {
  settler_.settle(lock, held_, [this](bool hold) {
    if (hold) return options_.holder->hold().has_value();
    options_.holder->release();
    return true;
  });
}

void Keeper::withdraw() {
  std::unique_lock<std::mutex> lock(mu_);
  held_ = false;
  settle(lock);
}

void Keeper::touch() {
  std::unique_lock<std::mutex> lock(mu_);
  until_ = now() + kAwakeFor;
  const bool holding = !held_ && options_.holder && now() >= retry_at_ && on_power();
  if (holding) held_ = true;
  settle(lock);
  // Refused (no logind, no system bus): trying again on every call would cost each call
  // a bus connection; the first call after a tick's time tries again.
  if (holding && !held_) retry_at_ = now() + kTick;
}

void Keeper::tick() {
  std::unique_lock<std::mutex> lock(mu_);
  if (held_ && (now() > until_ || !on_power())) held_ = false;
  settle(lock);
}

void Keeper::run(const core::Context& ctx) {
  while (ctx.sleep_for(kTick)) tick();
  withdraw();
}

bool Keeper::held() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_;
}

}  // namespace olink::awake
