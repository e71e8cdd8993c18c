// An approval record as a call carries it, decoded and verified against fixed trusted
// passkeys at a fixed time. verify() is check() without the replay store, whose file
// would make one input's outcome depend on the inputs before it.

#include "approvers.h"
#include "core/wire.h"

namespace {

using olink::fuzz::kArguments;
using olink::fuzz::kTool;
using olink::fuzz::require;
namespace approval = olink::approval;

const approval::Verifier& verifier() {
  static const approval::Verifier fixed = olink::fuzz::fixed_verifier();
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
