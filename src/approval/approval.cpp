#include "approval/approval.h"

#include <algorithm>
#include <chrono>

#include "approval/internal.h"
#include "core/base64.h"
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

nlohmann::ordered_json to_json(const Approval& approval) {
  nlohmann::ordered_json out;
  out["nonce"] = approval.nonce;
  out["exp"] = approval.exp;
  out["credentialId"] = approval.credential_id;
  out["authenticatorData"] = approval.authenticator_data;
  out["clientDataJSON"] = approval.client_data_json;
  out["signature"] = approval.signature;
  return out;
}

std::filesystem::path state_path() { return config::dir() / "approvals.json"; }

namespace internal {

core::Error rejected(std::string_view reason) {
  return core::Error{core::ErrorCode::kRejected, "approval rejected: " + std::string(reason)};
}

}  // namespace internal

namespace {

using internal::rejected;

// The service's page may sign at most this far ahead of our clock.
constexpr std::int64_t kMaxAheadMs = 300'000;
// rpId hash, flags, signature counter.
constexpr std::size_t kAuthenticatorDataMin = 37;
constexpr unsigned char kUserPresent = 0x01;
constexpr unsigned char kUserVerified = 0x04;

// The client data members that matter; the page adds others.
struct ClientData {
  std::string type;
  std::string challenge;
  std::string origin;
  bool cross_origin = false;
};

std::optional<ClientData> read_client_data(std::string_view json) {
  auto parsed = core::parse_json(json);
  if (!parsed) return std::nullopt;
  ClientData data;
  core::ObjectReader reader(*parsed);
  reader.text("type", data.type)
      .text("challenge", data.challenge)
      .text("origin", data.origin)
      .boolean("crossOrigin", data.cross_origin);
  if (!reader.ok()) return std::nullopt;
  return data;
}

std::uint32_t signature_counter(std::string_view authenticator_data) {
  std::uint32_t counter = 0;
  for (std::size_t i = 33; i < 37; ++i) counter = (counter << 8) | static_cast<unsigned char>(authenticator_data[i]);
  return counter;
}

core::Time clock_of(const Verifier& verifier) { return verifier.now ? verifier.now() : core::Clock::now(); }

// Everything but the replay store; the signature counter on success.
core::Result<std::uint32_t> verify_at(const Verifier& verifier, core::Time now, std::string_view tool,
                                      std::string_view arguments, const std::optional<Approval>& approval) {
  if (!approval) return core::fail(rejected("missing"));
  if (internal::lapsed(approval->exp, now)) return core::fail(rejected("expired"));
  const std::int64_t now_ms = std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count();
  if (approval->exp > now_ms + kMaxAheadMs) return core::fail(rejected("expiry too far ahead"));

  const auto approver =
      std::ranges::find(verifier.approvers, approval->credential_id, &config::Approver::credential_id);
  if (approver == verifier.approvers.end()) return core::fail(rejected("not a passkey this computer trusts"));

  auto hash = args_hash(arguments);
  if (!hash) return core::fail(rejected("arguments are not valid JSON"));
  const std::string expected = challenge(verifier.device_id, tool, *hash, approval->nonce, approval->exp);

  auto client_bytes = core::base64url_decode(approval->client_data_json);
  auto client = client_bytes ? read_client_data(*client_bytes) : std::nullopt;
  if (!client || client->type != "webauthn.get") return core::fail(rejected("bad client data"));
  if (client->challenge != expected) return core::fail(rejected("signed for a different action"));
  if (client->origin != approver->origin || client->cross_origin) {
    return core::fail(rejected("signed on a different site"));
  }

  auto authenticator = core::base64url_decode(approval->authenticator_data);
  if (!authenticator || authenticator->size() < kAuthenticatorDataMin) {
    return core::fail(rejected("bad authenticator data"));
  }
  if (std::string_view(*authenticator).substr(0, 32) != internal::sha256(approver->rp_id)) {
    return core::fail(rejected("signed for a different site"));
  }
  const auto flags = static_cast<unsigned char>((*authenticator)[32]);
  if (!(flags & kUserPresent) || !(flags & kUserVerified)) return core::fail(rejected("the person was not verified"));

  const std::uint32_t counter = signature_counter(*authenticator);
  auto signature = core::base64url_decode(approval->signature);
  if (!signature) return core::fail(rejected("bad signature"));
  const std::string signed_bytes = *authenticator + internal::sha256(*client_bytes);
  if (!verify_signature(approver->key, signed_bytes, *signature, verifier.keys.get())) {
    return core::fail(rejected("signature does not match the passkey"));
  }
  return counter;
}

}  // namespace

core::Result<std::uint32_t> Verifier::verify(std::string_view tool, std::string_view arguments,
                                             const std::optional<Approval>& approval) const {
  return verify_at(*this, clock_of(*this), tool, arguments, approval);
}

core::Status Verifier::check(std::string_view tool, std::string_view arguments,
                             const std::optional<Approval>& approval) const {
  const core::Time now = clock_of(*this);
  OLINK_TRY(counter, verify_at(*this, now, tool, arguments, approval));
  const bool primary = approval->credential_id == approvers.front().credential_id;
  return internal::record_use(state, *approval, counter, primary, now);
}

}  // namespace olink::approval
