// What the tools tests ask of Linux.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace olink::tools {

std::filesystem::perms as_stored(std::filesystem::perms wanted, bool) { return wanted; }

bool places_from_test_home() { return true; }

bool reads_everything() { return ::geteuid() == 0; }

// /dev/shm, when it is another file system than `here` and writable.
std::optional<olink::testing::TempDir> other_drive(const std::filesystem::path& here) {
  struct stat a, b;
  if (::stat("/dev/shm", &a) != 0 || ::stat(here.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    return std::nullopt;
  }
  olink::testing::ScopedEnv temp("TMPDIR", "/dev/shm");
  return std::optional<olink::testing::TempDir>(std::in_place);
}

std::vector<std::string> opener_line(const std::string& target) { return {"xdg-open", target}; }

std::vector<std::string> launcher_line(const std::string& name) { return {"gtk-launch", name}; }

}  // namespace olink::tools
