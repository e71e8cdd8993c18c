#pragma once
// The log file as the system keeps it: one implementation per system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "platform/files.h"

namespace olink::audit::log_file {

// What tells the file at the log's path apart: another file there, or the same one
// with other permissions, is opened anew.
struct Identity {
  std::uint64_t device = 0, file = 0, access = 0, owner = 0;
  bool operator==(const Identity&) const = default;
};

struct Look {
  std::uintmax_t size = 0;
  Identity identity;
};

// Whether the log stays open between entries. On Windows it does not: a file held open
// keeps its folder from being removed, and the system's locks are the person's surprise.
extern const bool kKeepOpen;

// The file at `path` now, links followed; none when nothing is there or it cannot be
// looked at.
std::optional<Look> look(const std::filesystem::path& path);
// Opened so that every write lands whole at the end, also among other writers and
// processes, and created owner-only when missing; the system's error otherwise (ENOENT
// when the folder is missing).
core::Result<platform::Fd> open_for_append(const std::filesystem::path& path);
// The identity of the file open as `file`; none when it cannot be told.
std::optional<Identity> identity_of(const platform::Fd& file);
// One write of the whole line; errors are the caller's loss.
void append(const platform::Fd& file, std::string_view line);
// Moves the log to `to`, replacing what is there; errors ignored.
void rotate(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace olink::audit::log_file
