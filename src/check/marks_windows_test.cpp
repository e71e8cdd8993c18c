// Download marks as Windows browsers leave them: a Zone.Identifier stream naming the
// internet zone and the address.

#include <windows.h>

#include "check/test_support.h"
#include "core/system_windows.h"

namespace olink::check::test {

bool mark_downloaded(const std::filesystem::path& file, const std::string& address) {
  std::string text = "[ZoneTransfer]\r\nZoneId=3\r\n";
  if (!address.empty()) text += "HostUrl=" + address + "\r\n";
  core::Handle stream(CreateFileW((file.wstring() + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!stream.valid()) return false;
  DWORD written = 0;
  return WriteFile(stream.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace olink::check::test
