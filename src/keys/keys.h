#pragma once
// The device key: this computer's Ed25519 key pair. The seed lives in the system's
// credential store, or in device.key when the store refuses it. Never logged.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/credentials.h"

namespace olink::keys {

// The 64-byte private key: the 32-byte seed followed by the 32-byte public key.
struct PrivateKey {
  std::array<std::uint8_t, 64> bytes{};

  std::string_view seed() const { return {reinterpret_cast<const char*>(bytes.data()), 32}; }
  std::string_view public_key() const { return {reinterpret_cast<const char*>(bytes.data()) + 32, 32}; }
};

inline constexpr char kDeviceLabel[] = "device";

// A fresh key pair from the system's random source, not stored anywhere yet.
core::Result<PrivateKey> create();
// Stores the key under the label, replacing any earlier one: in the credential store,
// and then the fallback file is removed so that the two never disagree; in the
// fallback file when the store does not take it.
core::Status store(std::string_view label, const PrivateKey& key,
                   platform::CredentialStore& credentials = platform::system_credentials());
// A fresh key stored under the label: create() then store().
core::Result<PrivateKey> generate(std::string_view label,
                                  platform::CredentialStore& store = platform::system_credentials());
// The key under the label. The fallback file comes first: it exists only when the
// store did not take the latest key. Without it, the store's error when the store
// did not answer, else "no device key: pair this computer first".
core::Result<PrivateKey> load(std::string_view label,
                              platform::CredentialStore& store = platform::system_credentials());
// Removes the key from the store and the fallback file; never fails.
void remove(std::string_view label, platform::CredentialStore& store = platform::system_credentials());
// The fallback file, when it holds the key because no credential store took it.
std::optional<std::filesystem::path> plain_file(std::string_view label);

// The key pair of a 32-byte seed.
core::Result<PrivateKey> from_seed(std::string_view seed);
// The Ed25519 signature of the message's bytes, 86 characters of base64url.
std::string sign(const PrivateKey& key, std::string_view message);
// The public key as 43 characters of base64url.
std::string public_key_text(const PrivateKey& key);
// Whether `signature` (64 raw bytes) signs `message` for the raw 32-byte public key.
bool verify(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace olink::keys
