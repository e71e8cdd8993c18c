#pragma once
// What the walk learns of one item, each system its own way. Internal to the index.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/timetext.h"
#include "platform/files.h"

namespace olink::index {

struct Item {
  platform::Kind kind = platform::Kind::kOther;
  std::int64_t size = 0;
  core::Time modified{};
  core::Time created{};  // kNoTime when the file system keeps none
};

// What is at `name` in the open folder `at` (a whole path with platform::kNoFolder), the
// last name not followed; none when it cannot be looked at.
std::optional<Item> look_item(platform::Native at, const std::string& name);

// Paths this long or longer are left out: no tool could open them by their path.
extern const std::size_t kPathLimit;

}  // namespace olink::index
