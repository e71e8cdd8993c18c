#pragma once
// Keeps the computer from sleeping while the assistant works through tool calls, but
// only on mains power and only until 10 minutes after the last call.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/settle.h"
#include "core/timetext.h"

namespace olink::awake {

// Makes and withdraws the request that keeps the computer from sleeping. One caller
// at a time (the keeper serialises them, outside its lock).
class Holder {
 public:
  virtual ~Holder() = default;
  // Puts the request in force; nothing when it already is.
  virtual core::Status hold() = 0;
  // Withdraws the request; nothing when none is in force.
  virtual void release() = 0;
};

// A logind inhibitor lock against sleep, taken on the bus at `bus_address` (the system
// bus when empty) and held as long as its descriptor stays open. Errors: the bus's or
// logind's, as GDBus words them. Withdrawn when destroyed.
std::unique_ptr<Holder> logind_holder(std::string bus_address = "");
// Windows: the execution state set on a thread of its own, which lives exactly as long
// as the request (the state belongs to the thread that sets it). Never fails.
std::unique_ptr<Holder> execution_state_holder();
// This system's holder: logind's lock on Linux (the system bus), the execution state on
// Windows.
std::unique_ptr<Holder> system_holder();

inline constexpr char kPowerFolder[] = "/sys/class/power_supply";
// Mains power: a supply of type "Mains" that is online, or no battery at all (a
// desktop). A battery alone, or a folder that cannot be read, is not mains power; a
// wireless mouse's or keyboard's battery (scope "Device") does not count. On Windows the
// system's power status is asked instead and the folder is unused: only an AC line that
// is online counts, a failed query or an unknown status does not.
bool on_mains(const std::filesystem::path& power_folder = kPowerFolder);

struct KeeperOptions {
  std::unique_ptr<Holder> holder;
  std::function<bool()> on_power;     // on_mains() when empty
  std::function<core::Time()> now;    // the system clock when empty
};

class Keeper {
 public:
  static constexpr std::chrono::minutes kAwakeFor{10};
  static constexpr std::chrono::seconds kTick{30};

  explicit Keeper(KeeperOptions options);
  ~Keeper();  // withdraws a request still in force
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // A tool call is happening: stay awake until 10 minutes from now, holding the
  // request when on mains power. A request refused is asked for again only by the first
  // call 30 seconds or more later. Any thread.
  void touch();
  // Withdraws the request once the time is past or mains power is gone. Any thread.
  void tick();
  // Ticks every 30 seconds until `ctx` ends, then withdraws any request in force.
  void run(const core::Context& ctx);
  // Whether the request is in force, or being put in force by another thread.
  bool held() const;

 private:
  core::Time now() const;
  bool on_power() const;
  void settle(std::unique_lock<std::mutex>& lock);
  void withdraw();

  KeeperOptions options_;
  mutable std::mutex mu_;
  core::Time until_{};
  core::Time retry_at_{};  // no hold is asked for before this, after one was refused
  bool held_ = false;      // what the keeper wants of the holder
  core::Settler settler_;  // brings the holder to held_, one thread at a time
};

}  // namespace olink::awake
