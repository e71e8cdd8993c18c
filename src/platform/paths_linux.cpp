#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/path_system.h"
#include "platform/paths.h"

namespace olink::platform {

namespace detail {

std::size_t volume_length(std::string_view) { return 0; }

bool same_name(std::string_view a, std::string_view b) { return a == b; }

}  // namespace detail

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool names_real_folder(std::string_view folder, std::string_view real) {
  if (!is_absolute(folder) || !real.starts_with(folder) || clean(folder) != folder) return false;
  return real.size() == folder.size() || real[folder.size()] == '/' || folder == "/";
}

core::Result<std::string> absolute(std::string_view path) {
  if (is_absolute(path)) return clean(path);
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return core::fail(core::system_error(errno, "getwd"));
    buffer.resize(buffer.size() * 2);
  }
  return join(buffer.data(), path);
}

}  // namespace olink::platform
