#pragma once
// A passkey with a real key pair that signs approvals as the service's page and an
// authenticator would, for tests and benchmarks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "approval/approval.h"
#include "config/config.h"

namespace olink::approval::testing {

enum class Algorithm { kEs256, kEdDsa, kRs256 };

// The call an approval is for.
struct Call {
  std::string device_id = "dev-1";
  std::string tool = "run";
  std::string arguments = R"({"command":"dir"})";
  std::string nonce = "nonce-1";
  std::int64_t exp = 0;  // Unix milliseconds
};

// What the page and the authenticator put into the assertion; the defaults make a
// good one.
struct Ceremony {
  std::string type = "webauthn.get";
  std::optional<std::string> challenge;  // none: the call's own challenge
  std::optional<std::string> origin;     // none: the passkey's origin
  bool cross_origin = false;
  // Further client data members, as pages add.
  std::vector<std::pair<std::string, std::string>> extra;
  std::optional<std::string> rp_id;  // none: the passkey's relying party
  std::uint8_t flags = 0x05;         // user present and verified
  std::uint32_t counter = 0;
};

// The public key of a DER SubjectPublicKeyInfo (what a browser's getPublicKey() gives)
// as the JSON Web Key an approver record holds: EC P-256, Ed25519 or RSA; none otherwise.
std::optional<config::Key> jwk_from_spki(std::string_view der);

class Passkey {
 public:
  // A fresh key pair; RSA keys have 2048 bits.
  Passkey(Algorithm algorithm, std::string credential_id);

  // The trusted-approver record for this passkey: rpId "orvane.test", origin
  // "https://orvane.test".
  const config::Approver& approver() const { return approver_; }

  // The raw signature over `bytes` (DER for ES256).
  std::string sign(std::string_view bytes) const;

  // A signed approval of `call`.
  Approval approve(const Call& call, const Ceremony& ceremony = {}) const;

 private:
  struct KeyPair;
  std::shared_ptr<const KeyPair> pair_;
  Algorithm algorithm_;
  config::Approver approver_;
};

}  // namespace olink::approval::testing
