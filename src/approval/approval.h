#pragma once
// Passkey approvals: the computer verifies itself that the person's passkey approved
// exactly this call on this device, once, before it expired.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/error.h"
#include "core/timetext.h"

namespace olink::approval {

// The approval record a call carries.
struct Approval {
  std::string nonce;
  std::int64_t exp = 0;  // Unix milliseconds
  std::string credential_id;
  std::string authenticator_data;  // base64url, no padding
  std::string client_data_json;    // base64url, no padding
  std::string signature;           // base64url, no padding
};

// The record as a call carries it, keys in field order.
nlohmann::ordered_json to_json(const Approval& approval);

// The approval of a call's raw JSON; none when it is empty, exactly null, or does not
// decode as the record (an approval that cannot be read counts as absent).
std::optional<Approval> decode(std::string_view raw);

// Public keys made ready for OpenSSL, kept by their JSON Web Key texts, so that a
// passkey's key is parsed once rather than for every check. Any thread.
class KeyCache {
 public:
  KeyCache();
  ~KeyCache();
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  struct Keys;  // with the signatures
  Keys& keys() const { return *keys_; }

 private:
  std::unique_ptr<Keys> keys_;
};

// Made afresh for every call.
struct Verifier {
  std::string device_id;
  std::vector<config::Approver> approvers;  // the trusted passkeys, primary first
  std::filesystem::path state;              // approvals.json
  std::function<core::Time()> now;
  // Parsed keys kept between checks, shared by the verifiers of a caller; empty parses
  // the key for each check.
  std::shared_ptr<KeyCache> keys;

  // Nothing on success; an error with code kRejected whose text is
  // "approval rejected: " and the reason otherwise.
  core::Status check(std::string_view tool, std::string_view arguments,
                     const std::optional<Approval>& approval) const;

  // Every check except the one-time use, which needs the replay store: the same
  // refusals as check() up to and including a signature that does not match. Gives
  // the passkey's signature counter. Touches no shared state; check() is for callers.
  core::Result<std::uint32_t> verify(std::string_view tool, std::string_view arguments,
                                     const std::optional<Approval>& approval) const;
};

// The canonical text of JSON: no white space, object members sorted by their keys as
// UTF-16 code units, numbers exactly as written.
core::Result<std::string> canonical(std::string_view json);
// Lowercase hex SHA-256 of the canonical text.
core::Result<std::string> args_hash(std::string_view json);
// base64url SHA-256 of {"argsHash":..,"deviceId":..,"exp":..,"nonce":..,"tool":..}.
std::string challenge(std::string_view device_id, std::string_view tool, std::string_view args_hash,
                      std::string_view nonce, std::int64_t exp);
// True when `signature` is a valid signature by `key` over `signed_bytes`: ES256 (EC
// P-256, DER signature), Ed25519 (OKP) or RS256 (RSA PKCS#1 v1.5); any other key, or a
// key whose fields are malformed, verifies nothing. With `cache`, the key is parsed only
// when the cache does not hold it yet; the verdict is the same.
bool verify_signature(const config::Key& key, std::string_view signed_bytes, std::string_view signature,
                      const KeyCache* cache = nullptr);
// approvals.json in the configuration folder.
std::filesystem::path state_path();

}  // namespace olink::approval
