#pragma once
// The file work of an update as each system does it (files_<system>.cpp).

#include <string>

#include "core/error.h"
#include "platform/files.h"

namespace olink::update::files {

// The download at `path`, open for writing: made anew owner-only (and executable where
// that is a permission), an older one at the path gone or truncated.
core::Result<platform::Fd> create_download(const std::string& path);
// What was written to `file` is on disk before it becomes the program.
core::Status sync(const platform::Fd& file, const std::string& path);
// Renames `from` to `to`, replacing a file there. A running executable can be renamed
// on every system, though Windows lets nobody write or remove it.
core::Status move(const std::string& from, const std::string& to);
// Removes the file at `path`; errors ignored.
void remove(const std::string& path);

}  // namespace olink::update::files
