#pragma once
// Files the program owns: folders 0700, files 0600, replaced in one step.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace olink::core {

// Creates `dir` and its missing parents, each new one owner-only (0700).
Status make_private_dir(const std::filesystem::path& dir);

// Makes `path` an empty owner-only (0600) file when nothing is at its name; a file
// already there is left as it is. The folder must exist.
Status make_private_file(const std::filesystem::path& path);

// Writes `bytes` to a temporary file in the same folder, flushes it and renames it
// over `path`, so a reader sees the old file or the new one, never a part. The
// folder is made owner-only if missing; the file is 0600. When `path` is a symbolic
// link the link stays and its final target is replaced, in the target's folder.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file.
Result<std::string> read_file(const std::filesystem::path& path);

// The path named by a UTF-8 text. A path made from a plain std::string takes it in the C
// library's code page on Windows, which is not UTF-8; path::string() gives UTF-8 back.
std::filesystem::path utf8_path(std::string_view utf8);

}  // namespace olink::core
