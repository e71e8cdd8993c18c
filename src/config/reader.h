#pragma once
// config.json for a reader that asks often, apart from config.h so that its users alone
// depend on it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "config/config.h"
#include "core/timetext.h"

namespace olink::config {

// load() for a reader that asks often, the call gate on every call: the file is read
// and parsed again only when it changed. A change shows in the file's identity (device
// or volume, inode or file index, size, modification and change times to the system's
// tick), which load() takes with one look at the file; a file changed less than kSettle
// before it was read may still change within the same timestamp tick unseen, so it is
// not kept. Any thread.
class Reader {
 public:
  static constexpr std::chrono::seconds kSettle{2};
  // `now` is the clock that ages the file's times; the system clock when empty.
  explicit Reader(std::function<core::Time()> now = {}) : now_(std::move(now)) {}
  // What load() would give now.
  core::Result<std::optional<Config>> load();

 private:
  struct Stamp {
    std::filesystem::path path;
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0, changed = 0;  // nanoseconds since the epoch
    bool operator==(const Stamp&) const = default;
  };
  // The stamp of the file as it is now; none when it cannot be looked at. One per system.
  static std::optional<Stamp> stamp_of(std::filesystem::path path);
  // Whether a file with `stamp` can no longer change unseen.
  bool settled(const Stamp& stamp) const;

  std::function<core::Time()> now_;
  std::mutex mu_;
  std::optional<Stamp> stamp_;  // of the file kept in config_
  Config config_;
};

}  // namespace olink::config
