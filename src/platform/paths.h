#pragma once
// Lexical path texts under the system's rules (separator, roots, letter case).

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace olink::platform {

// The separator paths are written with; on Windows "/" is read as one too.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// The shortest equivalent path: repeated separators, "." and resolvable ".." removed,
// written with kSeparator; a volume in front (C:, \\server\share) stays there.
std::string clean(std::string_view path);
bool is_absolute(std::string_view path);
// Joined to the current folder when relative, then cleaned.
core::Result<std::string> absolute(std::string_view path);
// Joins the non-empty parts with the separator and cleans the result.
std::string join(std::string_view a, std::string_view b);
// All but the last name, cleaned ("." for a bare name).
std::string parent(std::string_view path);
// What parent() gives of a clean absolute path, as a view of it, for the many paths of
// a walk: all before the last separator, which stays where only the root would be left
// ("/", "C:\", "\\server\share\").
std::string_view folder_of(std::string_view path);
// The last name.
std::string base_name(std::string_view path);
// The path of `target` relative to `base`, lexically, names compared as the system
// does (letter case ignored on Windows); none when it cannot be formed (one absolute,
// the other not, or different volumes).
std::optional<std::string> relative(std::string_view base, std::string_view target);
// True when `path` is `folder` or lies below it, judged lexically.
bool within_folder(std::string_view folder, std::string_view path);
// True when `path` lies below `folder`, not the folder itself.
bool strictly_within_folder(std::string_view folder, std::string_view path);
// True when `folder`, as written, is `real` or one of the folders on its way, where
// `real` is a path the system resolved: every name on it is real, so `folder` would
// resolve to itself and need not be resolved to be compared. False whenever that is not
// certain: a folder written otherwise than cleaned, and on Windows always, whose paths
// the system rewrites as it reads them (trailing dots and spaces, short names).
bool names_real_folder(std::string_view folder, std::string_view real);
// The extension of the last name from its last ".", dot included; empty without one.
std::string extension(std::string_view path);

}  // namespace olink::platform
