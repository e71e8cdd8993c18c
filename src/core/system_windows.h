#pragma once
// What the Windows parts of every component share: UTF-8 ↔ UTF-16 for the wide APIs,
// the system's error codes as core errors, handles closed when they go. Included only by
// *_windows.cpp files.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace olink::core {

// Invalid sequences become U+FFFD either way.
std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view utf16);

// "<op> <path>: <reason>" for a Windows error code (GetLastError()), the reason the
// system's text (in English where it has it) in lower case without its period. `sys` is
// the errno of the same meaning (ENOENT for a missing file or folder, EEXIST, EACCES, …),
// so that callers compare one code on every system; EIO where none fits.
Error windows_error(unsigned long code, std::string_view op, std::string_view path);
// The same without a path: "<op>: <the system's text>".
Error windows_error(unsigned long code, std::string_view op);

// The path of an open file or folder as the system knows it, every link and junction on
// the way followed, in the usual form (C:\… or \\server\share\…) without the \\?\ prefix;
// none when the system cannot tell (GetLastError() says why).
std::optional<std::wstring> final_path(void* handle);

// The environment variable's value as UTF-8; empty when it is not set.
std::string environment(std::wstring_view name);

// A Windows handle (HANDLE), closed when it goes. Both "no handle" values the API uses,
// null and INVALID_HANDLE_VALUE, count as none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(void* handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  void* get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != reinterpret_cast<void*>(-1); }
  // Hands the handle over to the caller, who closes it.
  void* release() { return std::exchange(handle_, nullptr); }

 private:
  void* handle_ = nullptr;
};

}  // namespace olink::core
