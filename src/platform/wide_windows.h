#pragma once
// UTF-8 ↔ UTF-16 for the wide Windows APIs: the program's texts are UTF-8 throughout.

#include <string>
#include <string_view>

namespace olink::platform {

// Invalid sequences become U+FFFD either way.
std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view utf16);

}  // namespace olink::platform
