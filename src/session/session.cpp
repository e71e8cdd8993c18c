#include "session/session.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/random.h"

namespace olink::session {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

namespace {

constexpr auto kDefaultLength = 10min;
constexpr auto kPlannedLimit = 2h;
constexpr auto kUnplannedLimit = 30min;
constexpr auto kDefaultQuiet = 5min;
constexpr auto kRecently = 30min;

std::string new_id() {
  std::string id;
  for (unsigned char byte : platform::random_bytes(8)) id += fmt::format("{:02x}", byte);
  return id;
}

template <class T>
void put_list(ordered_json& out, const char* key, const std::vector<T>& items) {
  if (items.empty()) return;
  ordered_json list = ordered_json::array();
  for (const auto& item : items) {
    if constexpr (std::is_same_v<T, Button>) {
      list.push_back(to_json(item));
    } else {
      list.push_back(item);
    }
  }
  out[key] = std::move(list);
}

}  // namespace

ordered_json to_json(const Button& button) {
  ordered_json out;
  out["site"] = button.site;
  out["label"] = button.label;
  return out;
}

ordered_json to_json(const Plan& plan) {
  ordered_json out = ordered_json::object();
  if (!plan.id.empty()) out["id"] = plan.id;
  if (!plan.home.empty()) out["home"] = plan.home;
  put_list(out, "deletes", plan.deletes);
  put_list(out, "commands", plan.commands);
  put_list(out, "buttons", plan.buttons);
  return out;
}

ordered_json to_json(const Session& session) {
  ordered_json out;
  out["session"] = session.id;
  if (!session.purpose.empty()) out["purpose"] = session.purpose;
  out["until"] = core::local_precise(session.until);
  if (session.files) out["files"] = true;
  if (session.plan) out["plan"] = to_json(*session.plan);
  if (session.joined) out["joined"] = true;
  return out;
}

std::shared_ptr<Manager> Manager::create(Options options) {
  return std::shared_ptr<Manager>(new Manager(std::move(options)));
}

Manager::Manager(Options options) : options_(std::move(options)) {
  if (!options_.after) options_.after = core::after;
  if (options_.quiet <= std::chrono::nanoseconds::zero()) options_.quiet = kDefaultQuiet;
}

core::Time Manager::now() const { return options_.now ? options_.now() : core::Clock::now(); }

Session Manager::start_planned(const std::string& purpose, std::chrono::minutes asked, bool files,
                               const std::optional<Plan>& plan) {
  // Capped in minutes: any count the caller passes converts to a finer unit only after.
  if (asked <= std::chrono::minutes::zero()) asked = kDefaultLength;
  const std::chrono::nanoseconds length =
      std::min<std::chrono::minutes>(asked, plan ? kPlannedLimit : kUnplannedLimit);
  Session copy;
  bool renewed;
  OnStart callback;
  {
    std::lock_guard<std::mutex> guard(mu_);
    renewed = current_.has_value();
    if (!renewed) current_ = Session{.id = new_id()};
    if (!purpose.empty()) current_->purpose = purpose;
    current_->until = now() + std::chrono::duration_cast<core::Clock::duration>(length);
    current_->files = files;
    current_->plan = plan;
    if (stop_end_timer_) stop_end_timer_();
    std::weak_ptr<Manager> weak = weak_from_this();
    std::string id = current_->id;
    stop_end_timer_ = options_.after(length, [weak, id] {
      if (auto self = weak.lock()) self->end_matching(id, "time");
    });
    reset_quiet_locked();
    copy = *current_;
    callback = options_.on_start;
  }
  if (callback) callback(copy, renewed);
  return copy;
}

void Manager::reset_quiet_locked() {
  if (stop_quiet_timer_) stop_quiet_timer_();
  stop_quiet_timer_ = nullptr;
  if (!current_ || current_->plan || working_ > 0) return;
  std::weak_ptr<Manager> weak = weak_from_this();
  std::string id = current_->id;
  stop_quiet_timer_ = options_.after(options_.quiet, [weak, id] {
    if (auto self = weak.lock()) self->end_matching(id, "quiet");
  });
}

void Manager::stop_timers_locked() {
  if (stop_end_timer_) stop_end_timer_();
  if (stop_quiet_timer_) stop_quiet_timer_();
  stop_end_timer_ = nullptr;
  stop_quiet_timer_ = nullptr;
}


bool Manager::end(const std::string& reason) { return end_matching(std::nullopt, reason); }

bool Manager::end_matching(const std::optional<std::string>& id, const std::string& reason) {
  OnEnd callback;
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (!current_ || (id && current_->id != *id)) return false;
    current_.reset();
    ended_ = now();
    stop_timers_locked();
    callback = options_.on_end;
  }
  if (callback) callback(reason);
  return true;
}

bool Manager::ended_recently() const {
  std::lock_guard<std::mutex> guard(mu_);
  core::Time t = now();
  if (current_ && t >= current_->until) return true;
  return ended_ != core::Time{} && t - ended_ < kRecently;
}

std::function<void()> Manager::working() {
  {
    std::lock_guard<std::mutex> guard(mu_);
    ++working_;
    reset_quiet_locked();
  }
  std::weak_ptr<Manager> weak = weak_from_this();
  return [weak] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard<std::mutex> guard(self->mu_);
    if (self->working_ > 0) --self->working_;
    self->reset_quiet_locked();
  };
}

bool Manager::active_locked() const { return current_ && now() < current_->until; }

bool Manager::use_command(const std::string& command) {
  std::lock_guard<std::mutex> guard(mu_);
  if (!active_locked() || !current_->plan) return false;
  auto& commands = current_->plan->commands;
  auto it = std::find(commands.begin(), commands.end(), command);
  if (it == commands.end()) return false;
  commands.erase(it);
  return true;
}

bool Manager::use_button(const std::string& site, const std::string& label) {
  std::lock_guard<std::mutex> guard(mu_);
  if (!active_locked() || !current_->plan) return false;
  auto& buttons = current_->plan->buttons;
  auto it = std::find_if(buttons.begin(), buttons.end(),
                         [&](const Button& b) { return b.site == site && b.label == label; });
  if (it == buttons.end()) return false;
  buttons.erase(it);
  return true;
}

std::optional<Session> Manager::active() const {
  std::lock_guard<std::mutex> guard(mu_);
  if (!active_locked()) return std::nullopt;
  return current_;
}

OnStart Manager::on_start() const {
  std::lock_guard<std::mutex> guard(mu_);
  return options_.on_start;
}

OnEnd Manager::on_end() const {
  std::lock_guard<std::mutex> guard(mu_);
  return options_.on_end;
}

void Manager::set_on_start(OnStart fn) {
  std::lock_guard<std::mutex> guard(mu_);
  options_.on_start = std::move(fn);
}

void Manager::set_on_end(OnEnd fn) {
  std::lock_guard<std::mutex> guard(mu_);
  options_.on_end = std::move(fn);
}

}  // namespace olink::session
