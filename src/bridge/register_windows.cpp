// Host registration the Windows way: the manifest beside the executable, and one key
// per browser under the current user whose default value is the manifest's path.
#include <windows.h>
#include <aclapi.h>

#include <array>
#include <memory>

#include "bridge/bridge.h"
#include "core/files.h"
#include "core/system_windows.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace olink::bridge {
namespace {

using std::string_view_literals::operator""sv;

// Google Chrome and Microsoft Edge read their hosts' keys here.
constexpr std::array kHostsKeys{"Software\\Google\\Chrome\\NativeMessagingHosts\\"sv,
                                "Software\\Microsoft\\Edge\\NativeMessagingHosts\\"sv};

std::string host_key(std::string_view hosts) { return std::string(hosts) + kHostName; }

std::string manifest_path(const std::string& executable) {
  return platform::join(platform::parent(executable), std::string(kHostName) + ".json");
}

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// Adds read access for everyone to a file that only its owner may use: a browser may
// run under any account.
core::Status let_everyone_read(const std::string& path) {
  const std::filesystem::path file = core::utf8_path(path);
  PACL owner_only = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &owner_only, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return core::fail(core::windows_error(error, "GetNamedSecurityInfo", path));
  const std::unique_ptr<void, LocalFreer> descriptor_owner(descriptor);

  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) {
    return core::fail(core::windows_error(GetLastError(), "CreateWellKnownSid"));
  }
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = FILE_GENERIC_READ;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
  PACL readable = nullptr;
  error = SetEntriesInAclW(1, &access, owner_only, &readable);
  if (error != ERROR_SUCCESS) return core::fail(core::windows_error(error, "SetEntriesInAcl", path));
  const std::unique_ptr<void, LocalFreer> readable_owner(readable);
  error = SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                readable, nullptr);
  if (error != ERROR_SUCCESS) return core::fail(core::windows_error(error, "SetNamedSecurityInfo", path));
  return {};
}

// Replaced in one step, then readable by everyone and writable by the owner.
core::Status write_readable(const std::string& path, std::string_view bytes) {
  OLINK_CHECK(core::write_private_file(core::utf8_path(path), bytes));
  return let_everyone_read(path);
}

}  // namespace

core::Status register_host(const std::string& executable) {
  const std::string path = manifest_path(executable);
  core::Status first = write_readable(path, manifest(executable));
  // Keys to a manifest written earlier still serve when this one could not be written.
  for (std::string_view hosts : kHostsKeys) {
    auto written = platform::registry::set_text(host_key(hosts), "", path);
    if (!written) return first ? written : first;
  }
  return first;
}

void unregister_host(const std::string& executable) {
  for (std::string_view hosts : kHostsKeys) (void)platform::registry::remove_key(host_key(hosts));
  std::error_code ignored;
  std::filesystem::remove(core::utf8_path(manifest_path(executable)), ignored);
}

}  // namespace olink::bridge
