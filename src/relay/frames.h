#pragma once
// Incoming frames as the connection reads them and the "result" replies it writes; apart
// from relay.h so that fuzz targets can reach them without a connection.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "policy/policy.h"

namespace olink::relay {

// The members of an incoming frame that the connection acts on; the others are ignored.
struct Incoming {
  std::string type;
  std::string nonce;    // "challenge"
  std::string id;       // "call"
  bool on = false;      // "watch"
  std::string payload;  // "call": the raw "payload" member, empty when there is none
  // "call": the "payload" member as parsed with the frame, so that the call is read
  // without parsing its text again; null when there is none.
  nlohmann::json payload_value;
};

// The frame's text as a message; none when it is no JSON object or one of the members
// above has the wrong type (such a frame is dropped).
std::optional<Incoming> read_frame(std::string_view text);

// The call of a "call" payload; none when it is malformed or names no tool.
std::optional<policy::Call> parse_call(std::string_view payload);
// The same for a payload already parsed as `parsed` (read_frame's payload_value).
std::optional<policy::Call> parse_call(std::string_view payload, const nlohmann::json& parsed);

// The "result" message for the call with `id`: the answer `handle` gives, or "invalid
// call" when the payload holds none.
nlohmann::ordered_json reply_to(const std::string& id, std::string_view payload,
                                const std::function<policy::Answer(const policy::Call& call)>& handle);
// The same for the call parse_call gave; none for "invalid call".
nlohmann::ordered_json reply_to(const std::string& id, const std::optional<policy::Call>& call,
                                const std::function<policy::Answer(const policy::Call& call)>& handle);

}  // namespace olink::relay
