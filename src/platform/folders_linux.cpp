#include <cstdlib>

#include "platform/folders.h"

namespace olink::platform {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

core::Result<fs::path> home_dir() {
  std::string home = env("HOME");
  if (home.empty()) return core::fail("$HOME is not defined");
  return fs::path(home);
}

fs::path config_dir() {
  // XDG asks to ignore a relative XDG_CONFIG_HOME.
  fs::path base = env("XDG_CONFIG_HOME");
  if (base.empty() || base.is_relative()) {
    std::string home = env("HOME");
    if (home.empty()) return "orvane-link";
    base = fs::path(home) / ".config";
  }
  return base / "orvane-link";
}

core::Result<fs::path> data_home() {
  fs::path base = env("XDG_DATA_HOME");
  if (!base.empty() && base.is_absolute()) return base;
  auto home = home_dir();
  if (!home) return home;
  return *home / ".local" / "share";
}

std::string os_name() { return "linux"; }

}  // namespace olink::platform
