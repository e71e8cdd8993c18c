#pragma once
// audit.log: the person's record of what the assistant did and was refused, and of
// what the person changed. Writing to it never fails the caller.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace olink::audit {

// Appends one entry: the caller's fields (an object; may be null), then "at" (UTC to
// the second) and "action", as one line with sorted keys. Failures are swallowed.
void log(std::string_view action, nlohmann::json fields = nullptr);

// The log file's path.
core::Result<std::filesystem::path> path();

inline constexpr std::uintmax_t kRotateAbove = 5 * 1024 * 1024;

}  // namespace olink::audit
