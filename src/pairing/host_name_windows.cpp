#include <windows.h>

#include "core/system_windows.h"
#include "pairing/host_name.h"

namespace olink::pairing {

// The DNS host name, which is what the network knows the computer by (the NetBIOS name
// may be cut short and upper-cased).
std::string host_name() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return "";
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return "";
  name.resize(size);
  return core::from_wide(name);
}

}  // namespace olink::pairing
