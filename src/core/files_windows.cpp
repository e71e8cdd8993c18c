#include "core/files.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/owner_only_windows.h"
#include "core/system_windows.h"

namespace olink::core {

namespace fs = std::filesystem;

namespace {

Status make_dirs(const fs::path& dir, SECURITY_ATTRIBUTES* owner_only) {
  if (dir.empty()) return {};
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(windows_error(ERROR_DIRECTORY, "mkdir", p.string()));
      break;
    }
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!CreateDirectoryW(it->c_str(), owner_only) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail(windows_error(GetLastError(), "mkdir", it->string()));
    }
  }
  return {};
}

// The reparse data of a symbolic link or junction, as the system lays it out.
struct LinkData {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
};

// Where the link or junction at `path` points, as written in it (relative or absolute);
// none when it is no link or its data cannot be read.
std::optional<fs::path> link_target(const fs::path& path) {
  Handle item(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!item.valid()) return std::nullopt;
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!DeviceIoControl(item.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                       &size, nullptr) ||
      size < sizeof(LinkData)) {
    return std::nullopt;
  }
  LinkData head;
  std::memcpy(&head, data.data(), sizeof head);
  // A symbolic link carries a flags word before its names; a junction does not.
  std::size_t names = sizeof head;
  if (head.tag == IO_REPARSE_TAG_SYMLINK) {
    names += sizeof(ULONG);
  } else if (head.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return std::nullopt;  // a cloud placeholder, a deduplicated file…: no link
  }
  if (names + head.substitute_offset + head.substitute_length > size) return std::nullopt;
  std::wstring target(head.substitute_length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), data.data() + names + head.substitute_offset, head.substitute_length);
  constexpr std::wstring_view kObjects = L"\\??\\", kShare = L"UNC\\";
  if (target.starts_with(kObjects)) {
    target.erase(0, kObjects.size());
    if (target.starts_with(kShare)) target.replace(0, kShare.size(), L"\\\\");
    // A whole volume with no drive letter: only the system can name where it is.
    if (target.starts_with(L"Volume{")) return std::nullopt;
  }
  return fs::path(target);
}

// Where `path` ends after following its links and junctions (dotfile managers keep
// files as links); a missing target is where the file will be made.
Result<fs::path> follow_links(fs::path path) {
  constexpr int kMaxLinks = 63;  // as the system allows
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
    auto target = link_target(path);
    if (!target) {
      // A link whose data cannot be read may still be followed by opening it.
      Handle item(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      auto real = item.valid() ? final_path(item.get()) : std::nullopt;
      return real ? fs::path(*real) : path;
    }
    path = path.parent_path() / *target;  // an absolute target replaces the folder
  }
  return fail(windows_error(ERROR_CANT_RESOLVE_FILENAME, "readlink", path.string()));
}

// A new file beside `path` that nobody else can have opened, named ".<name>.XXXXXX".
Result<std::pair<Handle, fs::path>> make_temporary(const fs::path& path, SECURITY_ATTRIBUTES* owner_only) {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  for (int tries = 0;; ++tries) {
    std::string suffix(6, ' ');
    for (char& c : suffix) c = kLetters[pick(random)];
    fs::path temp = path.parent_path() / (L"." + path.filename().wstring() + L"." + fs::path(suffix).wstring());
    Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, owner_only, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) return std::pair{std::move(file), std::move(temp)};
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS || tries == 100) return fail(windows_error(error, "open", temp.string()));
  }
}

Status write_all(HANDLE file, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      return fail(windows_error(GetLastError(), "write", path.string()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// Replaces `path` with the file at `temp`, beside it, the way the system keeps files
// still open elsewhere: the rename in POSIX style takes the name from under a reader
// (Windows 10 1809 on); where the system has none, the move is tried again for a while,
// since readers (ours, a virus scanner, an editor) hold the file only briefly. The
// system's code when it cannot be done.
DWORD replace(const fs::path& temp, const fs::path& path) {
  constexpr DWORD kMove = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(temp.c_str(), path.c_str(), kMove)) return ERROR_SUCCESS;
  DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return error;
  {
    Handle file(CreateFileW(temp.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // FileRenameInfoEx and its flags, which the headers offer only to newer targets.
    constexpr auto kRenameEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2, kFlags = kReplaceIfExists | kPosixSemantics;
    const std::wstring name = path.filename().wstring();  // a bare name stays in the folder
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    std::memcpy(buffer.data(), &kFlags, sizeof kFlags);  // the flags word where the older layout has a BOOLEAN
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), info->FileNameLength);
    if (file.valid() && SetFileInformationByHandle(file.get(), kRenameEx, info, static_cast<DWORD>(buffer.size())) &&
        FlushFileBuffers(file.get())) {
      return ERROR_SUCCESS;
    }
  }
  constexpr int kTries = 100;
  for (int tries = 0; tries < kTries && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION); ++tries) {
    Sleep(10);
    if (MoveFileExW(temp.c_str(), path.c_str(), kMove)) return ERROR_SUCCESS;
    error = GetLastError();
  }
  return error;
}

}  // namespace

Status make_private_dir(const fs::path& dir) {
  OwnerOnly owner_only;
  return make_dirs(dir, owner_only.get());
}

Status make_private_file(const fs::path& path) {
  OwnerOnly owner_only;
  const Handle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, owner_only.get(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid() || GetLastError() == ERROR_FILE_EXISTS) return {};
  return fail(windows_error(GetLastError(), "open", path.string()));
}

Status write_private_file(const fs::path& link_or_file, std::string_view bytes) {
  OLINK_TRY(path, follow_links(link_or_file));
  OwnerOnly owner_only;
  OLINK_CHECK(make_dirs(path.parent_path(), owner_only.get()));
  OLINK_TRY(made, make_temporary(path, owner_only.get()));
  auto& [file, temp] = made;
  Status status = write_all(file.get(), bytes, temp);
  if (status && !FlushFileBuffers(file.get())) status = fail(windows_error(GetLastError(), "sync", temp.string()));
  if (!CloseHandle(file.release()) && status) status = fail(windows_error(GetLastError(), "close", temp.string()));
  if (status) {
    if (const DWORD error = replace(temp, path); error != ERROR_SUCCESS) {
      status = fail(windows_error(error, "rename", temp.string()));
    }
  }
  if (!status) DeleteFileW(temp.c_str());
  return status;
}

Result<std::string> read_file(const fs::path& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(windows_error(GetLastError(), "open", path.string()));
  std::string out;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      return fail(windows_error(GetLastError(), "read", path.string()));
    }
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

}  // namespace olink::core
