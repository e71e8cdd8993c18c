// An approval record as a call carries it, decoded and verified against fixed trusted
// passkeys at a fixed time. verify() is check() without the replay store, whose file
// would make one input's outcome depend on the inputs before it.

#include <chrono>
#include <vector>

#include "approval/approval.h"
#include "core/wire.h"
#include "fuzz.h"

namespace {

using olink::fuzz::require;
namespace approval = olink::approval;

// The passkeys the corpus's approvals are signed with (their private halves are gone).
constexpr char kApprovers[] = R"([
{"credentialId":"cred-es256","key":{"kty":"EC","crv":"P-256","x":"dxhHn66ZAaHk1SKy74GmHV4tpfAx7YsWdVBxz0UpRUw","y":"dimsztrR5R5pgpLczARlRUlNNjYTXdBqH0gXz0OU8jc"},"rpId":"orvane.test","origin":"https://orvane.test"},
{"credentialId":"cred-eddsa","key":{"kty":"OKP","crv":"Ed25519","x":"jUbjuwqKasxn17WpkdShrP8rlVCeEgWKwocZaK1mHtU"},"rpId":"orvane.test","origin":"https://orvane.test"},
{"credentialId":"cred-rs256","key":{"kty":"RSA","n":"yyn4MgdriT4EDq0hOlbY8qvaNRhsXCDXkx96lNj9VuqhziV_XMisDtxV0F7RGHhMBI8Qo_AGuDMI12Q2y9gomGb3ElIr-qLXgT06uTZo8VqXFU-0tmE071DBCckdnmrYR87jAec-4szyJTfx77PY-b--S5zhWrMbzRKG_T7XEuYjBq4E1-Uuat-UIuYyS9f8tMmNYCpWn0NwV5osyUDqrkNE395oDNdtQWU2nRgo1qVdAt61IXR0WjQzr-gDUIIw-kiEvbx71RWJWZFrvnvgP0xFiJlb8HKE7vQu2-mUMr-VAPypSyWhZKUALyM4SVZCm2Xww4lVIA_uIFIqsTqDYw","e":"AQAB"},"rpId":"orvane.test","origin":"https://orvane.test"}
])";
// The corpus's approvals are for this call, expiring a minute after this time.
constexpr std::int64_t kNowMs = 1'700'000'000'000;
constexpr char kDevice[] = "dev-1";
constexpr char kTool[] = "run";
constexpr char kArguments[] = R"({"command":"dir"})";

std::vector<olink::config::Approver> trusted() {
  std::vector<olink::config::Approver> approvers;
  for (const auto& value : nlohmann::json::parse(kApprovers)) {
    require(olink::config::read_approver(value, approvers.emplace_back()), "the fixed passkeys read");
  }
  return approvers;
}

const approval::Verifier& verifier() {
  static const approval::Verifier fixed{
      .device_id = kDevice,
      .approvers = trusted(),
      .now = [] { return olink::core::Time(std::chrono::milliseconds(kNowMs)); },
  };
  return fixed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<approval::Approval> record = approval::decode(olink::fuzz::text_of(data, size));
  const auto counter = verifier().verify(kTool, kArguments, record);
  if (!counter) {
    require(counter.error().code == olink::core::ErrorCode::kRejected, "every refusal is a rejection");
    return 0;
  }
  // An accepted record passes on unchanged: written again and read back, it verifies alike.
  const auto forwarded = approval::decode(olink::core::to_wire(approval::to_json(*record)));
  const auto again = verifier().verify(kTool, kArguments, forwarded);
  require(again.has_value() && *again == *counter, "an accepted record survives a round trip");
  return 0;
}
