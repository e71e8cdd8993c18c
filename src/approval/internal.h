#pragma once
// Shared between the approval component's own sources; not for other components.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "approval/approval.h"
#include "core/error.h"
#include "core/timetext.h"

namespace olink::approval::internal {

// The 32 raw bytes of the SHA-256 digest.
std::string sha256(std::string_view bytes);

// Appends `text` as a JSON string the way the service writes it: \b \t \n \f \r, \"
// and \\, other controls as \u00xx, everything else as UTF-8, invalid bytes as U+FFFD.
void append_quoted(std::string& out, std::string_view text);

// The refusal "approval rejected: <reason>".
core::Error rejected(std::string_view reason);

// True when `now` lies after `exp` (Unix milliseconds) plus one minute of grace for
// clocks that disagree.
bool lapsed(std::int64_t exp, core::Time now);

// Marks the approval used in the replay store at `state` and keeps the passkey's
// counter, under the one lock of the process. `primary` tells whether the passkey is
// the first trusted one, which inherits the store's single legacy counter.
core::Status record_use(const std::filesystem::path& state, const Approval& approval, std::uint32_t counter,
                        bool primary, core::Time now);

}  // namespace olink::approval::internal
