#pragma once
// The service's pairing answers as pair() reads them; apart from pairing.h so that fuzz
// targets can reach them without a service.

#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/error.h"

namespace olink::pairing {

// A poll's answer.
struct PollAnswer {
  std::string status;
  std::optional<config::Approver> approver;  // none when the status carries none
  std::string relay_url;
};

// The device id of the start answer's body; the parse error, or "the pairing answer is
// not valid: <key>".
core::Result<std::string> read_start(std::string_view body);
// A poll answer's body; none when it is not JSON or a member has the wrong type.
std::optional<PollAnswer> read_poll(std::string_view body);

}  // namespace olink::pairing
