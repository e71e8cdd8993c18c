#include "approval/approval.h"

#include "core/decode.h"

namespace olink::approval {

std::optional<Approval> decode(std::string_view raw) {
  if (raw.empty() || raw == "null") return std::nullopt;
  auto parsed = core::parse_json(raw);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Approval a;
  core::ObjectReader reader(*parsed);
  reader.text("nonce", a.nonce)
      .integer("exp", a.exp)
      .text("credentialId", a.credential_id)
      .text("authenticatorData", a.authenticator_data)
      .text("clientDataJSON", a.client_data_json)
      .text("signature", a.signature);
  if (!reader.ok()) return std::nullopt;
  return a;
}

std::filesystem::path state_path() { return config::dir() / "approvals.json"; }

namespace {

core::Error rejected(std::string reason) {
  return core::Error{core::ErrorCode::kRejected, "approval rejected: " + std::move(reason)};
}

}  // namespace

// Signature verification arrives with the passkey support; until then nothing verifies.
core::Status Verifier::check(std::string_view, std::string_view, const std::optional<Approval>& approval) const {
  if (!approval) return core::fail(rejected("missing"));
  return core::fail(rejected("signature does not match the passkey"));
}

core::Result<std::string> canonical(std::string_view) { return core::fail("not available"); }
core::Result<std::string> args_hash(std::string_view) { return core::fail("not available"); }
std::string challenge(std::string_view, std::string_view, std::string_view, std::string_view, std::int64_t) {
  return "";
}

}  // namespace olink::approval
