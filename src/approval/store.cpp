// The replay store approvals.json: used nonces until a minute after they expire, and
// the last signature counter of each passkey.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "approval/internal.h"
#include "core/decode.h"
#include "core/files.h"
#include "core/wire.h"

namespace olink::approval::internal {
namespace {

constexpr std::int64_t kGraceMs = 60'000;

struct Store {
  std::map<std::string, std::int64_t> nonces;
  std::uint32_t counter = 0;  // the primary passkey's, from the store's single-counter form
  std::map<std::string, std::uint32_t> counters;
};

// Every member of `object` as an integer of type T; false when one is not.
template <class T>
bool read_integers(const nlohmann::json& object, std::map<std::string, T>& out) {
  core::ObjectReader reader(object);
  for (const auto& [key, value] : object.items()) reader.integer(key, out[key]);
  return reader.ok();
}

// A store that cannot be read or decoded counts as empty: losing it only forgets
// nonces that expire within minutes and counters that the next approval sets again.
Store load(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) return {};
  auto parsed = core::parse_json(*text);
  if (!parsed) return {};
  Store store;
  core::ObjectReader reader(*parsed);
  reader.integer("counter", store.counter)
      .object("nonces", [&](const nlohmann::json& v) { return read_integers(v, store.nonces); })
      .object("counters", [&](const nlohmann::json& v) { return read_integers(v, store.counters); });
  if (!reader.ok()) return {};
  return store;
}

core::Status save(const std::filesystem::path& path, const Store& store) {
  nlohmann::ordered_json doc;
  doc["nonces"] = store.nonces;
  doc["counter"] = store.counter;
  if (!store.counters.empty()) doc["counters"] = store.counters;
  return core::write_private_file(path, core::to_wire(doc));
}

// Shared by every verifier of the process, so that one nonce cannot pass twice and
// no counter update is lost.
std::mutex& state_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

bool lapsed(std::int64_t exp, core::Time now) {
  using std::chrono::milliseconds;
  // Compared in whole milliseconds plus the remainder, so that no expiry overflows.
  const auto now_ms = std::chrono::floor<milliseconds>(now);
  const std::int64_t limit = now_ms.time_since_epoch().count() - kGraceMs;
  return limit > exp || (limit == exp && now > now_ms);
}

core::Status record_use(const std::filesystem::path& state, const Approval& approval, std::uint32_t counter,
                        bool primary, core::Time now) {
  std::lock_guard hold(state_lock());
  Store store = load(state);
  std::erase_if(store.nonces, [&](const auto& entry) { return lapsed(entry.second, now); });
  if (store.nonces.contains(approval.nonce)) return core::fail(rejected("already used"));

  std::uint32_t previous = primary ? store.counter : 0;
  if (auto it = store.counters.find(approval.credential_id); it != store.counters.end()) previous = it->second;
  // Passkeys that always report zero have no counter to compare.
  if (counter != 0 || previous != 0) {
    if (previous >= counter) return core::fail(rejected("passkey counter went backwards"));
    store.counters[approval.credential_id] = counter;
  }

  store.nonces[approval.nonce] = approval.exp;
  if (!save(state, store)) return core::fail(rejected("could not record the approval"));
  return {};
}

}  // namespace olink::approval::internal
