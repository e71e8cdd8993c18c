// A whole incoming relay frame, read and dispatched as the connection does; a call is
// answered by a handler that echoes what it was given, and the reply is written out.

#include "core/decode.h"
#include "core/wire.h"
#include "fuzz.h"
#include "relay/frames.h"

namespace {

using olink::fuzz::require;

olink::policy::Answer echo(const olink::policy::Call& call) {
  nlohmann::ordered_json result;
  result["name"] = call.name;
  result["level"] = call.level;
  result["arguments"] = call.arguments;
  result["approval"] = call.approval;
  return result;
}

// The arguments go on as written; read again they are the value the payload parses to,
// so what the approval's hash covers is what the tool runs with.
void check_arguments(std::string_view payload, const olink::policy::Call& call) {
  require(!call.name.empty(), "a call names its tool");
  if (call.arguments.empty()) return;
  const auto whole = olink::core::parse_json(payload);
  const auto arguments = olink::core::parse_json(call.arguments);
  require(whole.has_value() && arguments.has_value(), "the raw arguments are JSON");
  require(whole->at("params").at("arguments") == *arguments, "the raw arguments are the parsed ones");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto frame = olink::relay::read_frame(olink::fuzz::text_of(data, size));
  if (!frame || frame->type != "call") return 0;
  const auto call = olink::relay::parse_call(frame->payload);
  if (call) check_arguments(frame->payload, *call);
  // The call read from the payload parsed with the frame is the one its text gives.
  const auto read_once = olink::relay::parse_call(frame->payload, frame->payload_value);
  require(read_once.has_value() == call.has_value(), "the parsed payload gives a call when its text does");
  require(!call || (read_once->name == call->name && read_once->level == call->level &&
                    read_once->arguments == call->arguments && read_once->approval == call->approval),
          "the parsed payload gives the call its text gives");
  const std::string reply = olink::core::to_wire(olink::relay::reply_to(frame->id, frame->payload, echo));
  require(olink::core::parse_json(reply).has_value(), "the reply is JSON");
  return 0;
}
