#include "core/system_windows.h"

#include <windows.h>

#include <cctype>
#include <cerrno>

namespace olink::core {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string from_wide(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size, nullptr, nullptr);
  return out;
}

namespace {

struct ErrnoOf {
  DWORD code;
  int errno_value;
};

constexpr ErrnoOf kErrnoOf[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},       {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},        {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},         {ERROR_INVALID_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},        {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},       {ERROR_PRIVILEGE_NOT_HELD, EPERM},
    {ERROR_FILE_EXISTS, EEXIST},          {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DIRECTORY, ENOTDIR},           {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP}, {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_NOT_SAME_DEVICE, EXDEV},       {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},     {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_WRITE_PROTECT, EROFS},         {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_HANDLE, EBADF},        {ERROR_BUSY, EBUSY},
    {ERROR_NOT_SUPPORTED, ENOTSUP},       {ERROR_OPERATION_ABORTED, EINTR},
};

int errno_of(DWORD code) {
  for (const auto& entry : kErrnoOf) {
    if (entry.code == code) return entry.errno_value;
  }
  return EIO;
}

// The system's own text, in English where the system has it, written as the other
// systems' reasons are: first letter in lower case, no closing period or line end.
std::string reason_of(DWORD code) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t text[512];
  DWORD n = FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 512, nullptr);
  if (n == 0) n = FormatMessageW(kFlags, nullptr, code, 0, text, 512, nullptr);
  if (n == 0) return "windows error " + std::to_string(code);
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' ' || text[n - 1] == L'.')) --n;
  std::string reason = from_wide(std::wstring_view(text, n));
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

}  // namespace

Error windows_error(unsigned long code, std::string_view op, std::string_view path) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason_of(code);
  return Error{ErrorCode::kSystem, std::move(text), errno_of(code)};
}

Error windows_error(unsigned long code, std::string_view op) {
  std::string text(op);
  text += ": ";
  text += reason_of(code);
  return Error{ErrorCode::kSystem, std::move(text), errno_of(code)};
}

std::optional<std::wstring> final_path(void* handle) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(n);  // the size needed, terminator included
  }
  constexpr std::wstring_view kLong = L"\\\\?\\", kShare = L"UNC\\";
  if (name.starts_with(kLong)) name.erase(0, kLong.size());
  if (name.starts_with(kShare)) name.replace(0, kShare.size(), L"\\\\");
  return name;
}

std::string environment(std::wstring_view name) {
  const std::wstring key(name);
  for (DWORD size = 256;;) {
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(key.c_str(), value.data(), size);
    if (length < size) {
      value.resize(length);  // 0 when it is not set
      return from_wide(value);
    }
    size = length;  // the size needed, terminator included
  }
}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    if (valid()) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Handle::~Handle() {
  if (valid()) CloseHandle(handle_);
}

}  // namespace olink::core
