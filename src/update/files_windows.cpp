#include <windows.h>

#include "core/owner_only_windows.h"
#include "core/system_windows.h"
#include "update/files.h"

namespace olink::update::files {

core::Result<platform::Fd> create_download(const std::string& path) {
  const std::wstring wide = core::to_wide(path);
  // Removed first, so the new file takes the owner-only access list: a truncated one
  // would keep its own. Where it cannot be removed it is truncated.
  DeleteFileW(wide.c_str());
  core::OwnerOnly owner_only;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, owner_only.get(), CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return core::fail(core::windows_error(GetLastError(), "open", path));
  return platform::Fd(file);
}

core::Status sync(const platform::Fd& file, const std::string& path) {
  if (!FlushFileBuffers(file.get())) return core::fail(core::windows_error(GetLastError(), "sync", path));
  return {};
}

core::Status move(const std::string& from, const std::string& to) {
  if (!MoveFileExW(core::to_wide(from).c_str(), core::to_wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return core::fail(core::windows_error(GetLastError(), "rename", from + " " + to));
  }
  return {};
}

void remove(const std::string& path) { DeleteFileW(core::to_wide(path).c_str()); }

}  // namespace olink::update::files
