#include "core/owner_only_windows.h"

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "core/system_windows.h"

namespace olink::core {

OwnerOnly::OwnerOnly() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  Handle held(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) return;
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) return;
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
  LocalFree(sid);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
    descriptor_ = nullptr;
    return;
  }
  attributes_ = std::make_unique<SECURITY_ATTRIBUTES>();
  *attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
}

OwnerOnly::~OwnerOnly() { LocalFree(descriptor_); }

}  // namespace olink::core
