// What the tools tests ask of Windows.

#include <filesystem>
#include <optional>

#include "testing/testing.h"

namespace olink::tools {

// A file's mode here is only its read-only attribute, which never stops reading.
bool reads_everything() { return true; }

// The test machines have one drive.
std::optional<olink::testing::TempDir> other_drive(const std::filesystem::path&) { return std::nullopt; }

}  // namespace olink::tools
