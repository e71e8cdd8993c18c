#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "core/base64.h"
#include "platform/random.h"
#include "platform/wide_windows.h"
#include "testing/system.h"
#include "testing/testing.h"

namespace olink::testing {

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& path) { return platform::from_wide(path.native()); }

// The path with short (8.3) names written out, as the file system reports it later.
fs::path long_path(const std::wstring& path) {
  DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
  std::wstring out(size, L'\0');
  DWORD written = GetLongPathNameW(path.c_str(), out.data(), size);
  if (size == 0 || written == 0 || written >= size) return path;
  out.resize(written);
  return out;
}

}  // namespace

namespace detail {

fs::path make_temp_dir() {
  std::wstring base(MAX_PATH + 1, L'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  if (length == 0 || length > base.size()) throw std::runtime_error("no temporary folder");
  base.resize(length);
  // CreateDirectoryW fails on a name already taken, so a folder made is our own.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring path = base + L"olink-test-" + platform::to_wide(core::base64url_encode(platform::random_bytes(9)));
    if (CreateDirectoryW(path.c_str(), nullptr)) return long_path(path);
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

std::optional<std::string> get_env(const std::string& name) {
  if (const wchar_t* value = _wgetenv(platform::to_wide(name).c_str())) return platform::from_wide(value);
  return std::nullopt;
}

// _wputenv_s changes the C library's copies (which getenv reads) and the process's
// block (which children inherit) together; an empty value removes the variable, as
// Windows has no empty ones.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  std::wstring wide_value = value ? platform::to_wide(*value) : std::wstring();
  if (_wputenv_s(platform::to_wide(name).c_str(), wide_value.c_str()) != 0) {
    throw std::runtime_error("cannot set " + name);
  }
}

}  // namespace detail

FakeHome::FakeHome()
    : home_((fs::create_directories(root_ / "home"), root_ / "home")),
      config_dir_(root_ / "local" / "Orvane Link"),
      data_(root_ / "local") {
  env_.emplace_back("USERPROFILE", utf8(home_));
  env_.emplace_back("HOMEDRIVE", utf8(home_.root_name()));
  env_.emplace_back("HOMEPATH", utf8(home_.root_directory() / home_.relative_path()));
  env_.emplace_back("LOCALAPPDATA", utf8(data_));
  env_.emplace_back("APPDATA", utf8(root_ / "roaming"));
}

}  // namespace olink::testing
