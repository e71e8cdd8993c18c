#pragma once

#include <string>
#include <string_view>

namespace olink::core {

// The text in double quotes with Go's escapes (%q): \a \b \f \n \r \t \v \\ \",
// other control and non-printable runes as \x.., \u.... or \U........, invalid
// bytes as \x.., printable Unicode kept as it is.
std::string quote(std::string_view text);

}  // namespace olink::core
