#include <windows.h>

#include "index/test_support.h"

namespace olink::index::test {

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Twice what the watch's 64 KiB buffer holds of change records for short names.
int changes_past_the_queue() { return 4096; }

}  // namespace olink::index::test
