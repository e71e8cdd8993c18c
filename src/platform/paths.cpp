// The lexical operations, written once: the system's rules come from path_system.h and
// the separator from paths.h. Windows reads "/" as a separator too.

#include <algorithm>
#include <vector>

#include "platform/path_system.h"
#include "platform/paths.h"

namespace olink::platform {
namespace {

constexpr char kRoot[] = {kSeparator, '\0'};

bool is_separator(char c) { return c == '/' || c == kSeparator; }

std::size_t find_separator(std::string_view path, std::size_t pos) {
  if constexpr (kSeparator == '/') {
    return path.find('/', pos);
  } else {
    return path.find_first_of(std::string_view("/\\"), pos);
  }
}

// A volume as it is written in front of a cleaned path: native separators.
std::string native_volume(std::string_view volume) {
  std::string out(volume);
  std::replace(out.begin(), out.end(), '/', kSeparator);
  return out;
}

// True for a relative path that stays at or below where it starts.
bool stays_below(const std::optional<std::string>& rel) {
  if (!rel) return false;
  const bool up = *rel == ".." || (rel->starts_with("..") && (*rel)[2] == kSeparator);
  return !up && !is_absolute(*rel);
}

}  // namespace

std::string clean(std::string_view path) {
  const std::size_t vol = detail::volume_length(path);
  std::string out = native_volume(path.substr(0, vol));
  std::string_view rest = path.substr(vol);
  if (rest.empty()) {
    // A share's root stands as it is; a bare drive is its current folder.
    if (vol > 1 && is_separator(path[0]) && is_separator(path[1])) return out;
    return out + ".";
  }
  const bool rooted = is_separator(rest.front());
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = find_separator(rest, pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(pos, end - pos);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  if (rooted) out += kSeparator;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += parts[i];
  }
  if (!rooted && parts.empty()) out += '.';
  // A relative path must not become one on a drive ("a\..\c:" is not "c:").
  if (vol == 0 && detail::volume_length(out) > 0) out.insert(0, {'.', kSeparator});
  return out;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? "" : clean(b);
  if (b.empty()) return clean(a);
  std::string joined(a);
  if (is_separator(a.back())) {
    // Two plain parts never make a share's double separator.
    while (!b.empty() && is_separator(b.front())) b.remove_prefix(1);
  } else if (a.back() != ':' || detail::volume_length(a) != a.size()) {
    // (A bare drive joins without one: "C:" and "x" is "x" in the drive's current folder.)
    joined += kSeparator;
  }
  joined += b;
  return clean(joined);
}

std::string parent(std::string_view path) {
  const std::size_t vol = detail::volume_length(path);
  std::size_t end = path.size();
  while (end > vol && !is_separator(path[end - 1])) --end;
  std::string dir = clean(path.substr(vol, end - vol));
  // A share's root is its own parent.
  if (dir == "." && vol > 2) return native_volume(path.substr(0, vol));
  return native_volume(path.substr(0, vol)) + dir;
}

std::string_view folder_of(std::string_view path) {
  const std::size_t separator = path.rfind(kSeparator);
  if (separator == std::string_view::npos) return {};
  return path.substr(0, separator == detail::volume_length(path) ? separator + 1 : separator);
}

std::string base_name(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  path.remove_prefix(detail::volume_length(path));
  for (std::size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1])) {
      path.remove_prefix(i);
      break;
    }
  }
  if (path.empty()) return kRoot;
  return std::string(path);
}

std::optional<std::string> relative(std::string_view base_path, std::string_view target_path) {
  const std::string base_clean = clean(base_path);
  const std::string targ_clean = clean(target_path);
  if (detail::same_name(targ_clean, base_clean)) return ".";
  const std::size_t base_vol = detail::volume_length(base_clean);
  const std::size_t targ_vol = detail::volume_length(targ_clean);
  if (!detail::same_name(std::string_view(base_clean).substr(0, base_vol),
                         std::string_view(targ_clean).substr(0, targ_vol))) {
    return std::nullopt;
  }
  std::string_view base = std::string_view(base_clean).substr(base_vol);
  std::string_view targ = std::string_view(targ_clean).substr(targ_vol);
  if (base == ".") base = {};
  // A share's root is the top folder of everything on it.
  if (base.empty() && base_vol > 2) base = kRoot;
  if (targ.empty() && targ_vol > 2) targ = kRoot;
  const bool base_rooted = !base.empty() && base[0] == kSeparator;
  const bool targ_rooted = !targ.empty() && targ[0] == kSeparator;
  if (base_rooted != targ_rooted) return std::nullopt;
  // Step over the names both share.
  const std::size_t bl = base.size(), tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != kSeparator) ++bi;
    while (ti < tl && targ[ti] != kSeparator) ++ti;
    if (!detail::same_name(targ.substr(t0, ti - t0), base.substr(b0, bi - b0))) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 == bl && t0 == tl) return ".";  // the same path written apart ("\\s\sh" and "\\s\sh\")
  }
  if (base.substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 != bl) {
    // Names of the base are left: go up before going down.
    std::string out = "..";
    for (std::size_t i = b0; i < bl; ++i) {
      if (base[i] == kSeparator) out += {kSeparator, '.', '.'};
    }
    if (t0 != tl) {
      out += kSeparator;
      out += targ.substr(t0);
    }
    return out;
  }
  return std::string(targ.substr(t0));
}

bool within_folder(std::string_view folder, std::string_view path) { return stays_below(relative(folder, path)); }

bool strictly_within_folder(std::string_view folder, std::string_view path) {
  auto rel = relative(folder, path);
  return stays_below(rel) && *rel != ".";
}

std::string extension(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (is_separator(c)) break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

}  // namespace olink::platform
