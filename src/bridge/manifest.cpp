// The host manifest, the same on every system.
#include "bridge/bridge.h"
#include "core/wire.h"

namespace olink::bridge {

std::string manifest(const std::string& executable) {
  nlohmann::ordered_json m;
  m["allowed_origins"] = nlohmann::ordered_json::array({kExtensionOrigin});
  m["description"] = "Orvane Link";
  m["name"] = kHostName;
  m["path"] = executable;
  m["type"] = "stdio";
  return core::to_wire_indented(m);
}

}  // namespace olink::bridge
