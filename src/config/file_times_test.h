#pragma once
// For tests: a file's modification time to the system's finest tick, read and set.

#include <cstdint>
#include <filesystem>

namespace olink::config::test {

// The finest step of a file time, in nanoseconds: 1 on Linux, 100 on Windows.
extern const std::int64_t kTick;
// Nanoseconds since 1970.
std::int64_t modified_of(const std::filesystem::path& path);
// Sets the modification time, which on Linux also moves the change time to now.
bool set_modified(const std::filesystem::path& path, std::int64_t nanoseconds);

}  // namespace olink::config::test
