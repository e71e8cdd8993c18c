#include <windows.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/system_windows.h"
#include "platform/registry.h"

namespace olink::platform::registry {
namespace {

constexpr char kAppPaths[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

HKEY hive(Root root) { return root == Root::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

std::string where(Root root, std::string_view key) {
  return (root == Root::current_user ? "HKCU\\" : "HKLM\\") + std::string(key);
}

// An open key, closed when it goes.
class Key {
 public:
  Key() = default;
  Key(Key&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

core::Result<Key> open(Root root, std::string_view key, REGSAM access) {
  Key out;
  const LSTATUS status = RegOpenKeyExW(hive(root), core::to_wide(key).c_str(), 0, access, out.out());
  if (status != ERROR_SUCCESS) return core::fail(core::windows_error(status, "RegOpenKeyEx", where(root, key)));
  return out;
}

core::Result<Key> create(std::string_view key) {
  Key out;
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, core::to_wide(key).c_str(), 0, nullptr, 0,
                                         KEY_SET_VALUE, nullptr, out.out(), nullptr);
  if (status != ERROR_SUCCESS) {
    return core::fail(core::windows_error(status, "RegCreateKeyEx", where(Root::current_user, key)));
  }
  return out;
}

core::Status set(const Key& key, std::string_view key_name, std::string_view name, DWORD type, const void* data,
                 std::size_t size) {
  const LSTATUS status = RegSetValueExW(key.get(), core::to_wide(name).c_str(), 0, type,
                                        static_cast<const BYTE*>(data), static_cast<DWORD>(size));
  if (status != ERROR_SUCCESS) {
    return core::fail(core::windows_error(status, "RegSetValueEx", where(Root::current_user, key_name) + "\\" +
                                                                           std::string(name)));
  }
  return {};
}

core::Status set_text_in(const Key& key, std::string_view key_name, std::string_view name, std::string_view value) {
  // Stored with its terminator.
  const std::wstring wide = core::to_wide(value);
  return set(key, key_name, name, REG_SZ, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
}

// A value's type and bytes; none when the key or the value is missing.
struct Raw {
  DWORD type = REG_NONE;
  std::string bytes;
};

core::Result<std::optional<Raw>> raw(Root root, std::string_view key, std::string_view name) {
  auto opened = open(root, key, KEY_QUERY_VALUE);
  if (!opened) {
    if (opened.error().sys == ENOENT) return std::nullopt;
    return core::fail(opened.error());
  }
  const std::wstring wide_name = core::to_wide(name);
  Raw out;
  for (DWORD size = 256;;) {
    out.bytes.assign(size, '\0');
    DWORD got = size;
    const LSTATUS status = RegQueryValueExW(opened->get(), wide_name.c_str(), nullptr, &out.type,
                                            reinterpret_cast<BYTE*>(out.bytes.data()), &got);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status == ERROR_MORE_DATA) {
      size = got > size ? got : size * 2;  // it may have grown meanwhile
      continue;
    }
    if (status != ERROR_SUCCESS) {
      return core::fail(core::windows_error(status, "RegQueryValueEx", where(root, key) + "\\" + std::string(name)));
    }
    out.bytes.resize(got);
    return out;
  }
}

core::Error wrong_type(Root root, std::string_view key, std::string_view name, std::string_view wanted) {
  return core::Error{core::ErrorCode::kFailed,
                     where(root, key) + "\\" + std::string(name) + ": not a " + std::string(wanted) + " value"};
}

}  // namespace

bool exists(Root root, std::string_view key) { return open(root, key, KEY_READ).has_value(); }

core::Status set_text(std::string_view key, std::string_view name, std::string_view value) {
  OLINK_TRY(opened, create(key));
  return set_text_in(opened, key, name, value);
}

core::Status set_number(std::string_view key, std::string_view name, std::uint32_t value) {
  OLINK_TRY(opened, create(key));
  const DWORD number = value;
  return set(opened, key, name, REG_DWORD, &number, sizeof number);
}

core::Status update_text(std::string_view key, std::string_view name, std::string_view value) {
  OLINK_TRY(opened, open(Root::current_user, key, KEY_SET_VALUE));
  return set_text_in(opened, key, name, value);
}

core::Result<std::optional<std::string>> text(Root root, std::string_view key, std::string_view name) {
  OLINK_TRY(value, raw(root, key, name));
  if (!value) return std::nullopt;
  if (value->type != REG_SZ && value->type != REG_EXPAND_SZ) return core::fail(wrong_type(root, key, name, "text"));
  std::wstring_view wide(reinterpret_cast<const wchar_t*>(value->bytes.data()), value->bytes.size() / sizeof(wchar_t));
  // Stored with its terminator as a rule, but not always.
  if (const auto end = wide.find(L'\0'); end != std::wstring_view::npos) wide = wide.substr(0, end);
  return core::from_wide(wide);
}

core::Result<std::optional<std::uint32_t>> number(Root root, std::string_view key, std::string_view name) {
  OLINK_TRY(value, raw(root, key, name));
  if (!value) return std::nullopt;
  if (value->type != REG_DWORD || value->bytes.size() != sizeof(DWORD)) {
    return core::fail(wrong_type(root, key, name, "32-bit number"));
  }
  DWORD number = 0;
  std::memcpy(&number, value->bytes.data(), sizeof number);
  return number;
}

core::Status remove_value(std::string_view key, std::string_view name) {
  OLINK_TRY(opened, open(Root::current_user, key, KEY_SET_VALUE));
  const LSTATUS status = RegDeleteValueW(opened.get(), core::to_wide(name).c_str());
  if (status != ERROR_SUCCESS) {
    return core::fail(
        core::windows_error(status, "RegDeleteValue", where(Root::current_user, key) + "\\" + std::string(name)));
  }
  return {};
}

core::Status remove_key(std::string_view key) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, core::to_wide(key).c_str());
  if (status != ERROR_SUCCESS) {
    return core::fail(core::windows_error(status, "RegDeleteTree", where(Root::current_user, key)));
  }
  return {};
}

std::optional<std::string> app_path(std::string_view exe) {
  const std::string key = kAppPaths + std::string(exe);
  for (Root root : {Root::current_user, Root::local_machine}) {
    auto value = text(root, key, "");
    if (!value || !*value) continue;
    const std::string& found = **value;
    const auto first = found.find_first_not_of("\" ");
    if (first == std::string::npos) continue;
    return found.substr(first, found.find_last_not_of("\" ") - first + 1);
  }
  return std::nullopt;
}

}  // namespace olink::platform::registry
