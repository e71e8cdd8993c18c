#include "console.h"

#include <cstdlib>
#include <map>

#include "core/files.h"

namespace olink::devservice {

const std::map<std::string, std::string_view>& embedded_files();

namespace {

std::string_view type_of(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

std::optional<Asset> console_asset(std::string_view path) {
  std::string name = path == "/" ? "index.html" : std::string(path.substr(1));
  const auto& files = embedded_files();
  // Only the known names: the path never reaches the file system as given.
  auto it = files.find(name);
  if (it == files.end()) return std::nullopt;
  if (const char* dir = std::getenv("OLINK_CONSOLE_DIR"); dir && *dir) {
    if (auto text = core::read_file(std::string(dir) + "/" + name)) return Asset{std::move(*text), type_of(name)};
  }
  return Asset{std::string(it->second), type_of(name)};
}

}  // namespace olink::devservice
