#include <windows.h>
#include <wincred.h>

#include "core/system_windows.h"
#include "platform/credentials.h"

namespace olink::platform {
namespace {

class CredentialManager final : public CredentialStore {
 public:
  core::Status write(std::string_view target, std::string_view user, std::string_view secret) override {
    std::wstring wide_target = core::to_wide(target), wide_user = core::to_wide(user);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = wide_target.data();
    credential.UserName = wide_user.data();
    // The secret's bytes as they are, not a wide text.
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&credential, 0)) return core::fail(core::windows_error(GetLastError(), "CredWrite", target));
    return {};
  }

  core::Result<std::optional<std::string>> read(std::string_view target) override {
    CREDENTIALW* credential = nullptr;
    if (!CredReadW(core::to_wide(target).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      DWORD error = GetLastError();
      if (error == ERROR_NOT_FOUND) return std::nullopt;  // the store answered: nothing there
      return core::fail(core::windows_error(error, "CredRead", target));
    }
    std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
  }

  void remove(std::string_view target) override { CredDeleteW(core::to_wide(target).c_str(), CRED_TYPE_GENERIC, 0); }
};

}  // namespace

CredentialStore& system_credentials() {
  static CredentialManager store;  // stateless; one for the process
  return store;
}

}  // namespace olink::platform
