#pragma once
// The Windows registry, as the program uses it: text and 32-bit values of the current
// user's keys, written and removed; texts read under the current user or the local
// machine. Key paths are below the root, with back slashes ("Software\\…"). An empty
// value name is the key's default value. Windows only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace olink::platform::registry {

enum class Root { current_user, local_machine };

// Whether the key exists; false too when it cannot be opened for reading.
bool exists(Root root, std::string_view key);

// Creates the key under the current user when missing (with its parents) and sets the
// value, replacing whatever value of any type had the name.
core::Status set_text(std::string_view key, std::string_view name, std::string_view value);
core::Status set_number(std::string_view key, std::string_view name, std::uint32_t value);

// Sets the value only when the key exists already; a missing key is an error of sys
// ENOENT and nothing is created.
core::Status update_text(std::string_view key, std::string_view name, std::string_view value);

// The value; none when the key or the value is missing. A value of another type is an
// error. Texts of the expanding kind are given as stored, unexpanded.
core::Result<std::optional<std::string>> text(Root root, std::string_view key, std::string_view name);
core::Result<std::optional<std::uint32_t>> number(Root root, std::string_view key, std::string_view name);

// Removes a value or a whole key with everything below it, under the current user.
// A missing one is an error of sys ENOENT, so callers that do not care can ignore it.
core::Status remove_value(std::string_view key, std::string_view name);
core::Status remove_key(std::string_view key);

// Where the system's registered application paths put `exe` ("chrome.exe"): the
// default value of its App Paths key, under the current user first, then the local
// machine, with double quotes and blanks trimmed from both ends. None when neither has
// a non-empty one.
std::optional<std::string> app_path(std::string_view exe);

}  // namespace olink::platform::registry
