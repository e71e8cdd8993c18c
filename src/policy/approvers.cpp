// Passkey enrolment: a passkey the computer trusts approves trusting one more.
#include "audit/audit.h"
#include "core/decode.h"
#include "policy/internal.h"

namespace olink::policy {
namespace {

constexpr std::size_t kMaxTrusted = 10;
constexpr std::size_t kMaxCredentialId = 1024;

// Only presence is checked; whether the values form a key shows when it verifies.
bool key_has_its_parts(const config::Key& key) {
  if (key.kty == "EC") return key.crv == "P-256" && !key.x.empty() && !key.y.empty();
  if (key.kty == "OKP") return key.crv == "Ed25519" && !key.x.empty();
  if (key.kty == "RSA") return !key.n.empty() && !key.e.empty();
  return false;
}

nlohmann::ordered_json answer(bool added) {
  nlohmann::ordered_json out;
  out["added"] = added;
  out["trusted"] = true;
  return out;
}

}  // namespace

bool read(const nlohmann::json& value, config::Approver& out) {
  return core::ObjectReader(value).text("credentialId", out.credential_id)
      .object("key", [&](const nlohmann::json& key) { return config::read_key(key, out.key); }).ok();
}

Answer add_approver(const Step& step, const config::Approver& added) {
  if (added.credential_id.empty() || added.credential_id.size() > kMaxCredentialId) return core::fail("invalid passkey");
  if (!key_has_its_parts(added.key)) return core::fail("invalid passkey key");
  config::Config config = step.config;
  auto trusted = config.trusted();
  for (const auto& approver : trusted) {
    if (approver.credential_id == added.credential_id) return answer(false);
  }
  if (trusted.size() >= kMaxTrusted) return core::fail("this computer already trusts 10 passkeys");
  config::Approver stored = added;
  stored.rp_id = config.approver.rp_id;
  stored.origin = config.approver.origin;
  config.approvers.push_back(std::move(stored));
  OLINK_CHECK(store(step.options, config));  // no on_change: the trusted passkeys are not announced
  audit::log("call", {{"tool", step.call.name}, {"approved", true}, {"trusted", trusted.size() + 1}});
  return answer(true);
}

}  // namespace olink::policy
