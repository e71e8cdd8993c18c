// The home folder, the person's known folders, and the places that stay out of reach
// even when the whole home folder is allowed.

#include <algorithm>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/places.h"
#include "platform/process.h"
#include "tools/detail.h"
#include "tools/tools.h"

namespace olink::tools {

namespace {

bool is_folder(const std::string& path) {
  auto info = platform::look(path);
  return info && info->kind == platform::Kind::kFolder;
}

bool inside(std::string_view path, const std::optional<std::string>& folder) {
  return folder && !folder->empty() && platform::within_folder(*folder, path);
}

// The names of a path relative to the home folder.
std::vector<std::string_view> names_of(std::string_view relative) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find(platform::kSeparator, start);
    if (end == std::string_view::npos) end = relative.size();
    names.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Items whose name starts with a dot are the system's and the programs' own; so is
// everything below them, and below the system's own names in the home folder.
bool protected_names(const std::vector<std::string_view>& names) {
  if (!names.empty() && detail::system_owned(names.front())) return true;
  return std::ranges::any_of(names, [](std::string_view name) { return name.starts_with('.'); });
}

// Whether the system marks an item hidden on the way from the home folder down.
bool hidden_on_the_way(std::string_view home, const std::vector<std::string_view>& names) {
  std::string path(home);
  for (std::string_view name : names) {
    path = platform::join(path, name);
    auto info = platform::look_at(platform::kNoFolder, path);
    if (info && info->hidden) return true;
  }
  return false;
}

}  // namespace

namespace detail {

std::optional<std::string> own_folder() {
  auto exe = platform::executable_path();
  if (!exe) return std::nullopt;
  auto real = resolve(*exe);
  std::string path = real ? *real : *exe;
  auto bundle = path.find(".app/");
  if (bundle != std::string::npos) return path.substr(0, bundle + 4);
  return platform::parent(path);
}

bool is_protected_in(std::string_view resolved, std::string_view home, const std::optional<std::string>& own) {
  auto relative = platform::relative(home, resolved);
  if (!relative || *relative == ".." || relative->starts_with("../") || platform::is_absolute(*relative)) return true;
  if (*relative == ".") return false;
  const auto names = names_of(*relative);
  if (protected_names(names) || hidden_on_the_way(home, names)) return true;
  return inside(resolved, own);
}

}  // namespace detail

nlohmann::ordered_json to_json(const Place& place) {
  return nlohmann::ordered_json{{"name", place.name}, {"path", place.path}};
}

core::Result<std::string> home() {
  OLINK_TRY(dir, platform::home_dir());
  return detail::resolve(dir.string());
}

std::vector<Place> places() {
  std::vector<Place> out;
  for (auto& folder : platform::known_folders()) {
    if (is_folder(folder.path)) out.push_back({std::move(folder.name), std::move(folder.path)});
  }
  return out;
}

bool is_protected(std::string_view resolved, std::string_view home) {
  return detail::is_protected_in(resolved, home, detail::own_folder());
}

bool is_own_folder(std::string_view resolved, std::string_view home) {
  std::string path(resolved);
  if (!is_folder(path)) return false;
  if (detail::same_path(platform::parent(path), home)) return true;
  for (const auto& place : places()) {
    if (detail::same_path(path, place.path)) return true;
  }
  return false;
}

}  // namespace olink::tools
