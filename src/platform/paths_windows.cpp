#include <windows.h>

#include <cerrno>

#include "core/system_windows.h"
#include "core/text.h"
#include "platform/path_system.h"
#include "platform/paths.h"

namespace olink::platform {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

namespace detail {

std::size_t volume_length(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && is_letter(path[0])) return 2;
  if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return 0;
  // \\server\share (also \\?\C: and \\.\device): up to the separator after the second name.
  bool second = false;
  for (std::size_t i = 2; i < path.size(); ++i) {
    if (!is_separator(path[i])) continue;
    if (second) return i;
    second = true;
  }
  return path.size();
}

bool same_name(std::string_view a, std::string_view b) { return core::equal_fold(a, b); }

}  // namespace detail

bool is_absolute(std::string_view path) {
  const std::size_t vol = detail::volume_length(path);
  if (vol == 0) return false;
  if (vol > 2) return true;  // a share
  // "C:x" is relative to the drive's current folder, "\x" to the current drive.
  return path.size() > vol && is_separator(path[vol]);
}

bool names_real_folder(std::string_view, std::string_view) { return false; }

core::Result<std::string> absolute(std::string_view path) {
  if (is_absolute(path)) return clean(path);
  if (path.find('\0') != std::string_view::npos) return core::fail(core::Error{core::ErrorCode::kSystem, "invalid argument", EINVAL});
  // The system knows each drive's current folder.
  std::wstring wide = core::to_wide(path.empty() ? "." : path);
  for (DWORD size = MAX_PATH;;) {
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0) return core::fail(core::windows_error(GetLastError(), "GetFullPathName", path));
    if (length < size) {
      full.resize(length);
      return clean(core::from_wide(full));
    }
    size = length;
  }
}

}  // namespace olink::platform
