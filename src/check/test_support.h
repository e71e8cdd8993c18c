#pragma once
// What the check tests share.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace olink::check::test {

// Marks the file as downloaded from the internet at `address` (none named when empty),
// the way this system's browsers do; false when the file system refuses the mark.
bool mark_downloaded(const std::filesystem::path& file, const std::string& address);

// The text as a JSON string, quotes included: Windows paths hold back slashes.
inline std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace olink::check::test
