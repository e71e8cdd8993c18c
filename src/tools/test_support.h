#pragma once
// What the tools tests share.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace olink::tools::test {

// The text as a JSON string, quotes included: Windows paths hold back slashes.
inline std::string json_text(std::string_view text) { return nlohmann::json(text).dump(); }

inline constexpr std::string_view kNoLinks = "this system makes no symbolic links here (Wine)";

// Makes `link` a symbolic link to `target`; false where the system cannot.
inline bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  if (std::filesystem::is_directory(target)) {
    std::filesystem::create_directory_symlink(target, link, error);
  } else {
    std::filesystem::create_symlink(target, link, error);
  }
  return !error;
}

}  // namespace olink::tools::test
