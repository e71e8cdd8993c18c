#pragma once
// What the lexical path operations (paths.cpp) ask of the system's rules; each
// paths_<system>.cpp answers.

#include <cstddef>
#include <string_view>

namespace olink::platform::detail {

// The length of the volume the path starts with: "C:" or "\\server\share" on Windows,
// nothing where paths have no volumes.
std::size_t volume_length(std::string_view path);
// Whether two names or paths are the same to the file system: byte for byte, or with
// letter case ignored on Windows.
bool same_name(std::string_view a, std::string_view b);

}  // namespace olink::platform::detail
