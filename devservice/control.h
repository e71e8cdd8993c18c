#pragma once
// The control interface, for tests and the console: POST (or GET) /control/<action>
// with a JSON object, answered with JSON.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace olink::devservice {

class Service;

struct ControlAnswer {
  boost::beast::http::status status = boost::beast::http::status::ok;
  nlohmann::json body;
};

// Runs `action` with `body`, the request body as written (empty counts as {}), on the
// device the body's "deviceId" names, else `id_param`. Refusals are answers too: 404
// "no such action" or "no such device", 400 "bad json" for a body that is not a JSON
// object, 400 "bad request" for a field of the wrong type (then nothing changes), 409
// "not connected" for an action on a connection the device does not have, or the
// action's own. Runs on the service's thread; "call" and "burst" wait for the device.
boost::asio::awaitable<ControlAnswer> control(Service& service, std::string action, std::string body,
                                              std::string id_param);

}  // namespace olink::devservice
