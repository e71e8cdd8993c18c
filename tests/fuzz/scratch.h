#pragma once
// The folder a fuzz target writes its files in: one per process, removed at exit.

#include <filesystem>

#include "testing/testing.h"

namespace olink::fuzz {

inline const std::filesystem::path& scratch() {
  static const testing::TempDir folder;
  return folder.path();
}

}  // namespace olink::fuzz
