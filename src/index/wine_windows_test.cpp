#include <windows.h>

#include "index/test_support.h"

namespace olink::index::test {

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

}  // namespace olink::index::test
