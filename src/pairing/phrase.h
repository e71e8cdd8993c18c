#pragma once
// The four check words both sides show during pairing. Every detail is shared with
// the service: the canonical key text, the hash, the byte order and the word list.

#include <string>
#include <string_view>

#include "config/config.h"

namespace olink::pairing {

// "EC|crv|x|y", "OKP|crv|x", or "RSA|n|e" for any other key type.
std::string key_text(const config::Key& key);
// Four words from SHA-256 of "<device public key>|<credential id>|<key text>".
std::string phrase(std::string_view device_public_key, std::string_view credential_id, const config::Key& key);

}  // namespace olink::pairing
