// What the tools tests ask of Windows.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace olink::tools {

// Only the read-only attribute is kept, and folders are never read-only.
std::filesystem::perms as_stored(std::filesystem::perms wanted, bool folder) {
  using std::filesystem::perms;
  if (folder) return perms::all;
  return (wanted & perms::owner_write) != perms::none ? perms(0666) : perms(0444);
}

bool places_from_test_home() { return false; }

// A file's mode here is only its read-only attribute, which never stops reading.
bool reads_everything() { return true; }

// The test machines have one drive.
std::optional<olink::testing::TempDir> other_drive(const std::filesystem::path&) { return std::nullopt; }

std::vector<std::string> opener_line(const std::string& target) {
  return {"rundll32", "url.dll,FileProtocolHandler", target};
}

std::vector<std::string> launcher_line(const std::string& name) { return {"cmd", "/c", "start", "", name}; }

}  // namespace olink::tools
