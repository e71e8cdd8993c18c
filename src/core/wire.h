#pragma once
// The one JSON writer for messages, files and logs.

#include <nlohmann/json.hpp>
#include <string>

namespace olink::core {

// Compact JSON: invalid UTF-8 becomes U+FFFD; <, >, &, U+2028 and U+2029 are
// written \u003c, \u003e, \u0026, \u2028, \u2029. Keys of nlohmann::json come out
// sorted by bytes; those of ordered_json in declared order.
std::string to_wire(const nlohmann::json& value);
std::string to_wire(const nlohmann::ordered_json& value);
// The same with two-space indentation and no newline at the end.
std::string to_wire_indented(const nlohmann::ordered_json& value);

}  // namespace olink::core
