#pragma once
// Fault injection for soaking the relay link (`--faults SEED`): connections are cut at
// random points, reads stall, and oversize or malformed frames go out, drawn from a
// seeded generator so that a run can be repeated. A ledger of the calls sent shows
// whether each was answered once, lost with its connection, or answered twice.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace olink::devservice {

// Where a new connection is cut while the computer says hello; kNone lets it through.
enum class HelloCut { kNone, kAtOnce, kHalfChallenge, kAfterChallenge, kAfterAuth, kAfterReady };

// What a ready connection suffers next.
enum class Fault { kHalfFrame, kAfterCall, kStall, kOversize, kMalformed, kDrop, kClose };

// The calls the relay sent while faults were armed, by id.
class Ledger {
 public:
  // A fresh id, unique across restarts of the service too (the process id is in it).
  std::string open();
  // A "result" came for `id`: counted once, a second time as "twice", after the call
  // was given up as "late", and as "unknown" for an id never sent.
  void answered(const std::string& id);
  // The connection ended before the result.
  void lost(const std::string& id);
  // Its waiter gave up while the connection still stood.
  void timed_out(const std::string& id);
  nlohmann::json figures() const;

 private:
  enum class State { kOpen, kAnswered, kLost, kTimedOut };
  void settle(const std::string& id, State state);

  std::unordered_map<std::string, State> calls_;
  std::string prefix_;
  std::int64_t next_ = 1;
  std::map<std::string, std::int64_t> counts_;
};

class Faults {
 public:
  explicit Faults(std::uint64_t seed);

  // Faults are injected only while active; the ledger keeps counting either way.
  bool active() const { return active_; }
  void set_active(bool on) { active_ = on; }

  HelloCut hello_cut();
  Fault next_fault();
  // How long a ready connection runs before its next fault.
  std::chrono::milliseconds gap();
  // How long a stall lasts: well past the computer's write deadline for a few MiB.
  std::chrono::milliseconds stall();
  // A number below `n`, for the choices the injector makes itself.
  std::size_t below(std::size_t n);

  // Counts one injected fault under `kind`.
  void count(std::string_view kind) { ++injected_[std::string(kind)]; }

  // The call sent while a read stalls, so that the computer has a lot to write; empty
  // sends none.
  const std::string& stall_payload() const { return stall_payload_; }
  void set_stall_payload(std::string payload) { stall_payload_ = std::move(payload); }

  Ledger& ledger() { return ledger_; }
  nlohmann::json figures() const;

 private:
  std::uint64_t seed_;
  std::mt19937_64 random_;
  bool active_ = true;
  std::string stall_payload_;
  std::map<std::string, std::int64_t> injected_;
  Ledger ledger_;
};

// Frames the computer must survive without answering or with "invalid call": each
// `make` is given a fresh call id when `tracked` (the computer owes it one result).
struct Malformed {
  std::string_view kind;
  bool tracked;
  std::string (*make)(const std::string& id, Faults& faults);
};
std::span<const Malformed> malformed_frames();

// A "call" frame around `payload`, written as given.
std::string call_frame(const std::string& id, std::string_view payload);

// A frame over the computer's 8 MiB limit.
std::string oversize_frame(Faults& faults);

}  // namespace olink::devservice
