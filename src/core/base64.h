#pragma once
// Base64 (standard, with padding) and base64url (without padding). Decoding is
// strict about the alphabet and about padding; line breaks are skipped.

#include <optional>
#include <string>
#include <string_view>

namespace olink::core {

std::string base64_encode(std::string_view bytes);
// Padding required.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64url_encode(std::string_view bytes);
// No padding allowed.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace olink::core
