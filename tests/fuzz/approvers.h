#pragma once
// The passkeys and the call the approval corpora are made for (the passkeys' private
// halves are gone): approvals for `run` with {"command":"dir"} on dev-1, expiring a
// minute after kNowMs.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <vector>

#include "approval/approval.h"
#include "fuzz.h"

namespace olink::fuzz {

constexpr char kApprovers[] = R"([
{"credentialId":"cred-es256","key":{"kty":"EC","crv":"P-256","x":"dxhHn66ZAaHk1SKy74GmHV4tpfAx7YsWdVBxz0UpRUw","y":"dimsztrR5R5pgpLczARlRUlNNjYTXdBqH0gXz0OU8jc"},"rpId":"orvane.test","origin":"https://orvane.test"},
{"credentialId":"cred-eddsa","key":{"kty":"OKP","crv":"Ed25519","x":"jUbjuwqKasxn17WpkdShrP8rlVCeEgWKwocZaK1mHtU"},"rpId":"orvane.test","origin":"https://orvane.test"},
{"credentialId":"cred-rs256","key":{"kty":"RSA","n":"yyn4MgdriT4EDq0hOlbY8qvaNRhsXCDXkx96lNj9VuqhziV_XMisDtxV0F7RGHhMBI8Qo_AGuDMI12Q2y9gomGb3ElIr-qLXgT06uTZo8VqXFU-0tmE071DBCckdnmrYR87jAec-4szyJTfx77PY-b--S5zhWrMbzRKG_T7XEuYjBq4E1-Uuat-UIuYyS9f8tMmNYCpWn0NwV5osyUDqrkNE395oDNdtQWU2nRgo1qVdAt61IXR0WjQzr-gDUIIw-kiEvbx71RWJWZFrvnvgP0xFiJlb8HKE7vQu2-mUMr-VAPypSyWhZKUALyM4SVZCm2Xww4lVIA_uIFIqsTqDYw","e":"AQAB"},"rpId":"orvane.test","origin":"https://orvane.test"}
])";
constexpr std::int64_t kNowMs = 1'700'000'000'000;
constexpr char kDevice[] = "dev-1";
constexpr char kTool[] = "run";
constexpr char kArguments[] = R"({"command":"dir"})";

inline std::vector<config::Approver> trusted() {
  std::vector<config::Approver> approvers;
  for (const auto& value : nlohmann::json::parse(kApprovers)) {
    require(config::read_approver(value, approvers.emplace_back()), "the fixed passkeys read");
  }
  return approvers;
}

// A verifier for the corpora's call at kNowMs, with its replay store at `state`.
inline approval::Verifier fixed_verifier(std::filesystem::path state = {}) {
  return {
      .device_id = kDevice,
      .approvers = trusted(),
      .state = std::move(state),
      .now = [] { return core::Time(std::chrono::milliseconds(kNowMs)); },
  };
}

}  // namespace olink::fuzz
