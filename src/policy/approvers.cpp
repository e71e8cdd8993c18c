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

Answer add_approver(const Options& options, config::Config config, const Call& call) {
  auto parsed = core::parse_json(call.arguments);
  if (!parsed) return core::fail(kInvalidArguments);
  config::Approver added;
  core::ObjectReader reader(*parsed);
  reader.text("credentialId", added.credential_id)
      .object("key", [&](const nlohmann::json& v) { return config::read_key(v, added.key); });
  if (!reader.ok()) return core::fail(kInvalidArguments);
  if (added.credential_id.empty() || added.credential_id.size() > kMaxCredentialId) return core::fail("invalid passkey");
  if (!key_has_its_parts(added.key)) return core::fail("invalid passkey key");
  auto trusted = config.trusted();
  for (const auto& approver : trusted) {
    if (approver.credential_id == added.credential_id) return answer(false);
  }
  if (trusted.size() >= kMaxTrusted) return core::fail("this computer already trusts 10 passkeys");
  added.rp_id = config.approver.rp_id;
  added.origin = config.approver.origin;
  config.approvers.push_back(std::move(added));
  auto saved = options.save ? options.save(config) : config::save(config);
  if (!saved) return core::fail(saved.error());
  audit::log("call", {{"tool", call.name}, {"approved", true}, {"trusted", trusted.size() + 1}});
  return answer(true);
}

}  // namespace olink::policy
