// The places every system keeps in the home folder.

#include "platform/folders.h"

namespace olink::platform {

namespace fs = std::filesystem;

core::Result<fs::path> data_dir() {
  auto home = home_dir();
  if (!home) return home;
  return *home / ".orvane";
}

core::Result<fs::path> default_folder() {
  auto home = home_dir();
  if (!home) return home;
  return *home / "Orvane";
}

}  // namespace olink::platform
