#include "core/wire.h"

namespace olink::core {
namespace {

// These characters only ever appear inside JSON strings, so a plain pass over the
// dumped text is enough.
std::string escape_for_html(std::string dumped) {
  std::string out;
  out.reserve(dumped.size());
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    char c = dumped[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
               (dumped[i + 2] == '\xA8' || dumped[i + 2] == '\xA9')) {
      out += dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

template <class Json>
std::string dump(const Json& value, int indent) {
  return escape_for_html(value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

std::string to_wire(const nlohmann::json& value) { return dump(value, -1); }
std::string to_wire(const nlohmann::ordered_json& value) { return dump(value, -1); }
std::string to_wire_indented(const nlohmann::ordered_json& value) { return dump(value, 2); }

}  // namespace olink::core
