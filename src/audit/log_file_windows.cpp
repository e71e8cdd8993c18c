#include <windows.h>

#include <mutex>

#include "audit/log_file.h"
#include "core/system_windows.h"

namespace olink::audit::log_file {

const bool kKeepOpen = false;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<BY_HANDLE_FILE_INFORMATION> info_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return info;
}

// The read-only attribute stands for the permissions: access lists cost a call each.
Identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
          info.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0};
}

}  // namespace

std::optional<Look> look(const std::filesystem::path& path) {
  core::Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  auto info = info_of(file.get());
  if (!info) return std::nullopt;
  return Look{(std::uintmax_t{info->nFileSizeHigh} << 32) | info->nFileSizeLow, identity_of(*info)};
}

core::Result<platform::Fd> open_for_append(const std::filesystem::path& path) {
  // Appending alone, without the right to write elsewhere, makes the system put every
  // write at the end as one piece. Sharing deletion lets the log rotate while held. A
  // new file takes its access list from the owner-only folder.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return core::fail(core::windows_error(GetLastError(), "open", path.string()));
  return platform::Fd(file);
}

std::optional<Identity> identity_of(const platform::Fd& file) {
  auto info = info_of(file.get());
  if (!info) return std::nullopt;
  return identity_of(*info);
}

void append(const platform::Fd& file, std::string_view line) {
  // Wine puts the write of an append-only handle at the end it last saw, not at the end
  // the file has then, so two handles writing at once overwrite each other's entry: the
  // entries of this process take turns (one lock for the one log of the process).
  static std::mutex turns;
  std::lock_guard lock(turns);
  DWORD written = 0;
  WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void rotate(const std::filesystem::path& from, const std::filesystem::path& to) {
  MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace olink::audit::log_file
