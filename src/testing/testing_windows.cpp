#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "core/base64.h"
#include "core/system_windows.h"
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

// The account this process runs as, in the buffer that holds it.
std::vector<char> my_account() {
  std::vector<char> buffer(256);
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  core::Handle held(token);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = platform::from_wide(text);
  LocalFree(text);
  return out;
}

}  // namespace

std::string open_to_others(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL list = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return "cannot read the access list of " + utf8(path);
  }
  std::string others;
  if (!list) others = " everyone (no access list)";
  const std::vector<char> me = my_account();
  PSID my_sid = me.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(me.data())->User.Sid;
  for (DWORD i = 0; list && i < list->AceCount; ++i) {
    ACE_HEADER* entry = nullptr;
    if (!GetAce(list, i, reinterpret_cast<void**>(&entry)) || entry->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if ((my_sid && EqualSid(sid, my_sid)) || IsWellKnownSid(sid, WinLocalSystemSid)) continue;
    others.append(" ").append(sid_text(sid));
  }
  LocalFree(descriptor);
  return others.empty() ? "" : "open to" + others + ": " + utf8(path);
}

int this_process() { return static_cast<int>(GetCurrentProcessId()); }

bool process_ended(int pid) {
  core::Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  return !process.valid() || WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

std::size_t thread_count() {
  const DWORD me = GetCurrentProcessId();
  core::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot.valid()) throw std::runtime_error("cannot list the threads");
  // The snapshot holds every process's threads.
  std::size_t count = 0;
  THREADENTRY32 entry{.dwSize = sizeof(THREADENTRY32)};
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    count += entry.th32OwnerProcessID == me;
  }
  return count;
}

// Wine's ntdll has functions of its own that Windows' lacks.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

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
