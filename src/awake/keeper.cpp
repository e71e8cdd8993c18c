#include "awake/awake.h"

namespace olink::awake {

Keeper::Keeper(KeeperOptions options) : options_(std::move(options)) {}

Keeper::~Keeper() {
  std::lock_guard<std::mutex> lock(mu_);
  release_locked();
}

core::Time Keeper::now() const { return options_.now ? options_.now() : core::Clock::now(); }

bool Keeper::on_power() const { return options_.on_power ? options_.on_power() : on_mains(); }

void Keeper::release_locked() {
  if (!held_) return;
  if (options_.holder) options_.holder->release();
  held_ = false;
}

void Keeper::touch() {
  std::lock_guard<std::mutex> lock(mu_);
  until_ = now() + kAwakeFor;
  if (held_ || !options_.holder || !on_power()) return;
  held_ = options_.holder->hold().has_value();
}

void Keeper::tick() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!held_) return;
  if (now() > until_ || !on_power()) release_locked();
}

void Keeper::run(const core::Context& ctx) {
  while (ctx.sleep_for(kTick)) tick();
  std::lock_guard<std::mutex> lock(mu_);
  release_locked();
}

bool Keeper::held() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_;
}

}  // namespace olink::awake
