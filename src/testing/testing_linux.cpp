#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "testing/system.h"
#include "testing/testing.h"

namespace olink::testing {

namespace fs = std::filesystem;

namespace detail {

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "olink-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return fs::canonical(pattern);
}

std::optional<std::string> get_env(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return value;
  return std::nullopt;
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace detail

FakeHome::FakeHome()
    : home_((fs::create_directories(root_ / "home"), root_ / "home")),
      config_dir_(root_ / "config" / "orvane-link"),
      data_(root_ / "data") {
  env_.emplace_back("HOME", home_.string());
  env_.emplace_back("XDG_CONFIG_HOME", config_dir_.parent_path().string());
  env_.emplace_back("XDG_DATA_HOME", data_.string());
  env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
  env_.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (root_ / "no-system-bus").string());
}

std::string open_to_others(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "cannot stat " + path.string();
  const unsigned expected = S_ISDIR(st.st_mode) ? 0700 : 0600;
  if ((st.st_mode & 0777) == expected) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 0777);
  return "mode " + std::string(mode) + " of " + path.string();
}

int this_process() { return ::getpid(); }

bool process_ended(int pid) {
  // An ended process waiting to be reaped has no executable any more.
  return !fs::exists("/proc/" + std::to_string(pid) + "/exe");
}

std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

bool under_wine() { return false; }

}  // namespace olink::testing
