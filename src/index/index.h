#pragma once
// The file index: every regular file of the allowed folders with its size, times and,
// filled in slowly, a SHA-256 fingerprint, plus a log of files added, changed and
// removed between scans.

#include <cstdint>
#include <string>
#include <vector>

#include "core/timetext.h"

namespace olink::index {

struct Entry {
  std::string path;   // as found by walking below a resolved allowed folder
  std::int64_t size = 0;
  core::Time modified{};
  core::Time created{};  // zero when the file system gives none
  std::string hash;      // lowercase hex SHA-256, or empty
};

}  // namespace olink::index
