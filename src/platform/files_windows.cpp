#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/system_windows.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace olink::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

core::Error rename_error(DWORD error, const std::string& from, const std::string& to) {
  return core::windows_error(error, "rename", from + " " + to);
}

// How an item is opened: the access wanted, FILE_OPEN or FILE_CREATE (only a new item),
// the kernel's create options (FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE) and the
// attributes of a new item.
struct Opening {
  ACCESS_MASK access;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;
  ULONG attributes = FILE_ATTRIBUTE_NORMAL;
};

// Opens `name` in the held folder `folder` through the folder's handle, so that the name
// is looked up in that folder even if the folder was moved or its path taken by a link
// since. A link or junction as the last name is opened itself, never followed. With
// kNoFolder the name is a whole path (the create options then are not checked by the
// system). None on failure, with the system's code in `error`.
HANDLE open_handle(Native folder, const std::wstring& name, const Opening& how, DWORD& error) {
  if (folder == kNoFolder) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | how.attributes;
    const DWORD disposition = how.disposition == FILE_CREATE ? CREATE_NEW : OPEN_EXISTING;
    HANDLE item = CreateFileW(name.c_str(), how.access, kShareAll, nullptr, disposition, flags, nullptr);
    error = item == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    return item;
  }
  UNICODE_STRING object{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                        static_cast<USHORT>(name.size() * sizeof(wchar_t)), const_cast<wchar_t*>(name.data())};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE item = nullptr;
  const ULONG options =
      how.options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
  const NTSTATUS opened = NtCreateFile(&item, how.access | SYNCHRONIZE, &attributes, &status, nullptr, how.attributes,
                                       kShareAll, how.disposition, options, nullptr, 0);
  error = opened < 0 ? RtlNtStatusToDosError(opened) : ERROR_SUCCESS;
  return opened < 0 ? kNone : item;
}

HANDLE open_handle(Native folder, const std::wstring& name, ACCESS_MASK access, DWORD& error) {
  return open_handle(folder, name, Opening{access}, error);
}

std::string_view shown(const std::string& name, std::string_view path) { return path.empty() ? name : path; }

core::Result<Fd> open_as(Native folder, const std::string& name, const Opening& how, std::string_view op,
                         std::string_view path) {
  DWORD error = ERROR_SUCCESS;
  Fd item(open_handle(folder, core::to_wide(name), how, error));
  if (!item.valid()) return core::fail(core::windows_error(error, op, shown(name, path)));
  return item;
}

// A file time (100-nanosecond ticks since 1601) on the clock.
core::Time time_of(const FILETIME& time) {
  constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;
  const std::int64_t ticks = (std::int64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return core::Time(
      std::chrono::duration_cast<core::Clock::duration>(std::chrono::nanoseconds((ticks - kTicksTo1970) * 100)));
}

// A symbolic link or junction (a reparse point standing for another name), as opposed to
// one a file system driver keeps for itself (cloud files, deduplicated files).
bool is_link(HANDLE item, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(item, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return IsReparseTagNameSurrogate(tag.ReparseTag);
}

// Opens the item for `how` and refuses it with ELOOP when it is a link.
core::Result<Fd> open_unless_link(Native folder, const std::string& name, const Opening& how, std::string_view path) {
  OLINK_TRY(item, open_as(folder, name, how, "open", path));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(item.get(), &info)) {
    return core::fail(core::windows_error(GetLastError(), "open", shown(name, path)));
  }
  if (is_link(item.get(), info.dwFileAttributes)) {
    return core::fail(core::windows_error(ERROR_CANT_RESOLVE_FILENAME, "open", shown(name, path)));
  }
  return std::move(item);
}

core::Result<Fd> open_at(Native folder, const std::string& name, ACCESS_MASK access) {
  DWORD error = ERROR_SUCCESS;
  Fd item(open_handle(folder, core::to_wide(name), access, error));
  if (!item.valid()) return core::fail(core::windows_error(error, "open", name));
  return item;
}

// Whether two full paths name the same item, as the system compares names.
bool same_path(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::wstring full_path_of(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(size);
  // A folder's final path carries no closing separator unless it is a root.
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

// The names in the folder open as `folder` (with the right to list it), read through
// the handle, in byte order of their UTF-8 texts.
std::vector<std::string> names_of(HANDLE folder) {
  std::vector<std::string> names;
  alignas(8) unsigned char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
    kind = FileFullDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* item = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + at);
      const std::wstring_view name(item->FileName, item->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(core::from_wide(name));
      if (item->NextEntryOffset == 0) break;
      at += item->NextEntryOffset;
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (valid()) CloseHandle(fd_);
    fd_ = std::exchange(other.fd_, kNone);
  }
  return *this;
}

Fd::~Fd() {
  if (valid()) CloseHandle(fd_);
}

bool Fd::valid() const { return fd_ != kNone && fd_ != nullptr; }

core::Status Fd::close(std::string_view path) {
  if (!CloseHandle(std::exchange(fd_, kNone))) return core::fail(core::windows_error(GetLastError(), "close", path));
  return {};
}

core::Status write_all(Native fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(fd, bytes.data(), chunk, &written, nullptr)) {
      return core::fail(core::windows_error(GetLastError(), "write", path));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

core::Status copy_contents(Native from, const std::string& from_path, Native to, const std::string& to_path) {
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(from, buffer, sizeof buffer, &n, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return {};  // the writing end of a pipe closed
      return core::fail(core::windows_error(GetLastError(), "read", from_path));
    }
    if (n == 0) return {};
    OLINK_CHECK(write_all(to, std::string_view(buffer, n), to_path));
  }
}

core::Result<std::string> resolve(std::string_view path) {
  std::string text(path);
  // The system would read only up to a NUL and resolve some other path.
  if (text.find('\0') != std::string::npos) return core::fail(core::system_error(EINVAL, "lstat", text));
  // Opened following every link and junction; the system then names where it ended.
  core::Handle item(CreateFileW(core::to_wide(text).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!item.valid()) return core::fail(core::windows_error(GetLastError(), "lstat", text));
  auto real = core::final_path(item.get());
  if (!real) return core::fail(core::windows_error(GetLastError(), "lstat", text));
  return core::from_wide(*real);
}

std::vector<std::string> names_in(const std::string& folder) {
  auto held = open_at(kNoFolder, folder, FILE_LIST_DIRECTORY);
  if (!held) return {};
  return names_of(held->get());
}

void visit_folder(Native fd, const std::string& path, int depth,
                  const std::function<bool(const FolderItem& item)>& visit) {
  constexpr int kOpenDepth = 32;
  Fd folder(fd);
  if (!folder.valid()) return;
  const std::vector<std::string> names = names_of(folder.get());
  Native at = folder.get();
  if (depth >= kOpenDepth) {
    folder = Fd();
    at = kNoFolder;
  }
  for (const auto& name : names) {
    const std::string full = join(path, name);
    if (!visit(FolderItem{at, name, full})) break;
  }
}

core::Result<Fd> open_folder(const std::string& path, int access) {
  const DWORD rights = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | (access == kListNames ? FILE_LIST_DIRECTORY : 0);
  OLINK_TRY(folder, open_at(kNoFolder, path, rights));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder.get(), &info)) {
    return core::fail(core::windows_error(GetLastError(), "open", path));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return core::fail(core::windows_error(ERROR_CANT_RESOLVE_FILENAME, "open", path));
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return core::fail(core::windows_error(ERROR_DIRECTORY, "open", path));
  }
  // A link or junction earlier on the way was followed by the system: the folder it
  // reached has another name than the one asked for.
  const auto real = core::final_path(folder.get());
  if (!real || !same_path(*real, full_path_of(core::to_wide(path)))) {
    return core::fail(core::windows_error(ERROR_CANT_RESOLVE_FILENAME, "open", path));
  }
  return std::move(folder);
}

core::Status rename_new(Native from_dir, const std::string& from, Native to_dir, const std::string& to) {
  if (from_dir == kNoFolder && to_dir == kNoFolder) {
    // Without MOVEFILE_REPLACE_EXISTING the system fails when anything is at `to`.
    if (MoveFileExW(core::to_wide(from).c_str(), core::to_wide(to).c_str(), 0)) return {};
    return core::fail(rename_error(GetLastError(), from, to));
  }
  DWORD error = ERROR_SUCCESS;
  Fd item(open_handle(from_dir, core::to_wide(from), DELETE, error));
  if (!item.valid()) return core::fail(rename_error(error, from, to));
  // The new name in the held folder; a whole path is given in the system's own form.
  const std::wstring name = to_dir == kNoFolder ? L"\\??\\" + full_path_of(core::to_wide(to)) : core::to_wide(to);
  // The rename information as the system lays it out (FILE_RENAME_INFO), given to the
  // kernel call that SetFileInformationByHandle wraps: Wine's wrapper lacks renames.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = to_dir == kNoFolder ? nullptr : to_dir;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), info->FileNameLength);
  IO_STATUS_BLOCK status{};
  const NTSTATUS renamed = NtSetInformationFile(item.get(), &status, info, static_cast<ULONG>(buffer.size()),
                                                static_cast<FILE_INFORMATION_CLASS>(FileRenameInformation));
  if (renamed < 0) return core::fail(rename_error(RtlNtStatusToDosError(renamed), from, to));
  return {};
}

// Every Windows file system renames without replacing: no link is needed for it.
core::Status rename_new_by_link(Native from_dir, const std::string& from, Native to_dir, const std::string& to) {
  return rename_new(from_dir, from, to_dir, to);
}

core::Result<Info> info_of(Native fd, std::string_view path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(fd, &info)) return core::fail(core::windows_error(GetLastError(), "stat", path));
  const DWORD attributes = info.dwFileAttributes;
  Kind kind = Kind::kFile;
  if (is_link(fd, attributes)) {
    kind = Kind::kLink;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    kind = Kind::kFolder;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    kind = Kind::kOther;
  }
  return Info{.kind = kind,
              .size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow),
              .modified = time_of(info.ftLastWriteTime),
              .created = time_of(info.ftCreationTime),
              .permissions = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u,
              .hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0};
}

core::Result<Info> look_at(Native folder, const std::string& name, std::string_view path) {
  OLINK_TRY(item, open_as(folder, name, Opening{FILE_READ_ATTRIBUTES}, "stat", path));
  return info_of(item.get(), shown(name, path));
}

core::Result<Info> look(const std::string& path) {
  // Opened following every link and junction, for its attributes only.
  core::Handle item(CreateFileW(core::to_wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!item.valid()) return core::fail(core::windows_error(GetLastError(), "stat", path));
  return info_of(item.get(), path);
}

// The system rewrites the names it is given (trailing dots and spaces, short names):
// a name that opens tells nothing of the real one.
std::optional<Fd> open_by_real_path(const std::string&) { return std::nullopt; }

core::Result<Fd> open_file_at(Native folder, const std::string& name, std::string_view path) {
  return open_unless_link(folder, name, Opening{GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE}, path);
}

core::Result<Fd> open_folder_at(Native folder, const std::string& name, int access, std::string_view path) {
  const ACCESS_MASK rights = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | (access == kListNames ? FILE_LIST_DIRECTORY : 0);
  OLINK_TRY(held, open_unless_link(folder, name, Opening{rights, FILE_OPEN, FILE_DIRECTORY_FILE}, path));
  // A whole path opens whatever is there: a file is no folder.
  OLINK_TRY(info, info_of(held.get(), shown(name, path)));
  if (info.kind != Kind::kFolder) return core::fail(core::windows_error(ERROR_DIRECTORY, "open", shown(name, path)));
  return std::move(held);
}

core::Status make_folder_at(Native folder, const std::string& name, std::string_view path) {
  if (folder == kNoFolder) {
    if (CreateDirectoryW(core::to_wide(name).c_str(), nullptr)) return {};
    return core::fail(core::windows_error(GetLastError(), "mkdir", shown(name, path)));
  }
  const Opening how{FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE};
  auto made = open_as(folder, name, how, "mkdir", path);
  if (!made) return core::fail(made.error());
  return {};
}

core::Result<Fd> create_file_at(Native folder, const std::string& name, unsigned permissions,
                                std::string_view path) {
  // The handle that creates a read-only file may still write it.
  const ULONG attributes = (permissions & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  return open_as(folder, name, Opening{GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, attributes}, "open",
                 path);
}

core::Status remove_at(Native folder, const std::string& name, std::string_view path) {
  const Opening how{DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES};
  OLINK_TRY(item, open_as(folder, name, how, "remove", path));
  FILE_DISPOSITION_INFO disposition{TRUE};
  const auto mark = [&] {
    return SetFileInformationByHandle(item.get(), FileDispositionInfo, &disposition, sizeof disposition);
  };
  if (!mark()) {
    DWORD error = GetLastError();
    // A read-only file is removed as on Linux, where only its folder's rights count.
    auto info = info_of(item.get(), shown(name, path));
    if (error == ERROR_ACCESS_DENIED && info && (info->permissions & 0222) == 0 &&
        set_permissions(item.get(), 0666, shown(name, path))) {
      if (mark()) return item.close(shown(name, path));
      error = GetLastError();
      (void)set_permissions(item.get(), 0444, shown(name, path));
    }
    return core::fail(core::windows_error(error, "remove", shown(name, path)));
  }
  return item.close(shown(name, path));
}

core::Status set_permissions(Native fd, unsigned permissions, std::string_view path) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(fd, FileBasicInfo, &basic, sizeof basic)) {
    return core::fail(core::windows_error(GetLastError(), "chmod", path));
  }
  DWORD attributes = basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL};
  if (!(permissions & 0222)) attributes |= FILE_ATTRIBUTE_READONLY;
  // Zero times stay as they are; zero attributes would mean "unchanged" too.
  FILE_BASIC_INFO changed{};
  changed.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!SetFileInformationByHandle(fd, FileBasicInfo, &changed, sizeof changed)) {
    return core::fail(core::windows_error(GetLastError(), "chmod", path));
  }
  return {};
}

core::Result<std::size_t> read_some(Native fd, char* buffer, std::size_t size, std::string_view path) {
  DWORD n = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(fd, buffer, chunk, &n, nullptr)) return n;
  if (GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writing end of a pipe closed
  return core::fail(core::windows_error(GetLastError(), "read", path));
}

}  // namespace olink::platform
