// Path scope: turning the paths the assistant writes into real paths inside the
// allowed folders.

#include <algorithm>
#include <array>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/places.h"
#include "tools/detail.h"
#include "tools/tools.h"

namespace olink::tools {

namespace {

constexpr std::string_view kEmptyPath = "empty path";

// Words an assistant uses for the home folder, whatever system it has in mind.
constexpr std::array<std::string_view, 4> kHomeWords = {"%USERPROFILE%", "$env:USERPROFILE", "$HOME", "${HOME}"};

bool ends_or_separates(std::string_view path, std::size_t at) {
  return at == path.size() || path[at] == '/' || path[at] == '\\';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The home words are ASCII, so comparing ASCII letters without case is enough.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

// What follows a leading home word, or none when the path starts with none.
std::optional<std::string_view> after_home_word(std::string_view path) {
  if (path.starts_with('~') && ends_or_separates(path, 1)) return path.substr(1);
  for (std::string_view word : kHomeWords) {
    if (starts_with_ignoring_case(path, word) && ends_or_separates(path, word.size())) return path.substr(word.size());
  }
  return std::nullopt;
}

// A leading home word replaced by the home folder. A back slash in the rest stays:
// here it is a character of a name.
std::string tilde(std::string_view path) {
  auto rest = after_home_word(path);
  if (!rest) return std::string(path);
  auto home = platform::home_dir();
  if (!home) return std::string(path);
  return platform::join(home->string(), *rest);
}

// A path at the usual place of a known folder the person moved, carried over to where
// the folder is now, unless the usual place itself holds that item.
std::string placed(const std::string& path) {
  auto home = platform::home_dir();
  if (!home) return path;
  // Most paths lie elsewhere (the allowed folder made at pairing, say): the system's
  // list of moved folders is not worth reading for them.
  // Measured from the home folder once, rather than from each usual place in turn.
  const auto below_home = platform::relative(home->string(), path);
  const bool at_a_usual_place =
      below_home && std::any_of(std::begin(platform::kKnownFolderNames), std::end(platform::kKnownFolderNames),
                                [&](std::string_view name) { return platform::within_folder(name, *below_home); });
  if (!at_a_usual_place) return path;
  for (const auto& folder : platform::known_folders()) {
    std::string usual = platform::join(home->string(), folder.name);
    if (folder.path.empty() || detail::same_path(folder.path, usual)) continue;
    if (detail::same_path(path, usual)) return folder.path;
    if (path.size() > usual.size() && path[usual.size()] == platform::kSeparator &&
        detail::same_path(std::string_view(path).substr(0, usual.size()), usual) && !detail::exists_here(path)) {
      return platform::join(folder.path, std::string_view(path).substr(usual.size() + 1));
    }
  }
  return path;
}

}  // namespace

namespace detail {

bool named_within_real_folder(std::string_view real, const std::vector<std::string>& folders) {
  return std::ranges::any_of(folders, [&](const std::string& folder) { return platform::names_real_folder(folder, real); });
}

bool exists_here(const std::string& path) { return platform::look_at(platform::kNoFolder, path).has_value(); }

// Lexically equal, names compared as the system does (without letter case on Windows).
bool same_path(std::string_view a, std::string_view b) {
  return platform::within_folder(a, b) && platform::within_folder(b, a);
}

Held held_in(platform::Fd folder, const std::string& path) {
  const platform::Native dir = folder.get();
  return Held{std::move(folder), At{dir, platform::base_name(path), path}};
}

core::Result<Held> hold(const std::string& resolved) {
  OLINK_TRY(folder, platform::open_folder(platform::parent(resolved)));
  return held_in(std::move(folder), resolved);
}

}  // namespace detail

core::Error outside_error() { return core::Error{core::ErrorCode::kOutside, "outside the allowed folders"}; }

core::Result<std::string> expand(std::string_view path, const Folders& folders) {
  std::string_view trimmed = detail::trim(path);
  if (trimmed.empty()) return core::fail(std::string(kEmptyPath));
  std::string expanded = tilde(trimmed);
  if (!platform::is_absolute(expanded)) {
    if (folders.empty()) return core::fail(outside_error());
    expanded = platform::join(folders.front(), expanded);
  }
  return placed(platform::clean(expanded));
}

std::string must_expand(std::string_view path, const Folders& folders) {
  auto expanded = expand(path, folders);
  return expanded ? *expanded : std::string(path);
}

core::Result<std::string> within(std::string_view path, const Folders& folders) {
  // Made absolute, a blank path would stand for the current folder.
  if (detail::trim(path).empty()) return core::fail(std::string(kEmptyPath));
  auto absolute = platform::absolute(path);
  if (!absolute) return absolute;
  auto real = detail::resolve(*absolute);
  if (!real) return real;
  // A folder the real path runs through by name is real itself: resolving it would give
  // its own text again. Only when none does are the folders resolved, as they are now.
  if (detail::named_within_real_folder(*real, folders)) return real;
  for (const auto& folder : folders) {
    auto root = detail::resolve(folder);
    if (root && platform::within_folder(*root, *real)) return real;
  }
  return core::fail(outside_error());
}

core::Result<std::string> within_new(std::string_view path, const Folders& folders) {
  auto expanded = expand(path, folders);
  if (!expanded) return expanded;
  std::string existing = *expanded;
  std::string missing;
  while (!detail::exists_here(existing)) {
    std::string up = platform::parent(existing);
    if (up == existing) return core::fail(outside_error());
    missing = platform::join(platform::base_name(existing), missing);
    existing = std::move(up);
  }
  auto real = within(existing, folders);
  if (!real) return real;
  return platform::join(*real, missing);
}

bool is_root(std::string_view resolved, const Folders& folders) {
  for (const auto& folder : folders) {
    auto root = detail::resolve(folder);
    if (root && *root == resolved) return true;
  }
  return false;
}

}  // namespace olink::tools
