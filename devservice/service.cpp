#include "service.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include "approval/approval.h"
#include "approval/testing/passkey.h"
#include "console.h"
#include "core/base64.h"
#include "core/decode.h"
#include "core/wire.h"
#include "keys/keys.h"
#include "pairing/phrase.h"
#include "peer.h"
#include "platform/random.h"
#include "policy/catalogue.h"

namespace olink::devservice {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using nlohmann::json;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

Response reply(const Request& request, http::status status, std::string body,
               std::string_view type = "application/json") {
  Response response{status, request.version()};
  response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  // Never inside another site's frame, where a click could be turned into an approval.
  response.set("Content-Security-Policy", "frame-ancestors 'none'");
  response.set("X-Frame-Options", "DENY");
  response.body() = std::move(body);
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

Response json_reply(const Request& request, const json& body, http::status status = http::status::ok) {
  return reply(request, status, core::to_wire(body));
}

Response error_reply(const Request& request, http::status status, std::string message) {
  return json_reply(request, json{{"error", std::move(message)}}, status);
}

std::string new_code(const std::map<std::string, std::string>& taken) {
  for (;;) {
    std::string bytes = platform::random_bytes(4);
    std::uint32_t n = 0;
    for (unsigned char b : bytes) n = n * 256 + b;
    std::string code = fmt::format("{:06}", n % 1000000);
    if (!taken.contains(code)) return code;
  }
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A signed pairing address: "<purpose.>id.ts" signed by the device key, ts within five minutes.
bool signed_by(const Device& device, std::string_view purpose, std::string_view ts, std::string_view sig) {
  std::int64_t when = 0;
  try {
    when = std::stoll(std::string(ts));
  } catch (...) {
    return false;
  }
  if (std::llabs(now_ms() - when) > 5 * 60 * 1000) return false;
  std::string message = (purpose.empty() ? "" : std::string(purpose) + ".") + device.id + "." + std::string(ts);
  auto key = core::base64url_decode(device.public_key);
  auto signature = core::base64url_decode(sig);
  return key && signature && keys::verify(*key, message, *signature);
}

// The device as the control interface shows it. The list, which the console polls every
// second, carries only the latest hello and no stream: both grow with every reconnect.
enum class Detail { kFull, kLatest };

json device_json(const Device& d, Detail detail = Detail::kFull) {
  const bool full = detail == Detail::kFull;
  json hellos = full || d.hellos.empty() ? json(d.hellos) : json::array({d.hellos.back()});
  json out{{"id", d.id},           {"name", d.name},       {"os", d.os},
           {"publicKey", d.public_key}, {"status", d.status}, {"removed", d.removed},
           {"connected", d.peer && d.peer->ready()},      {"connections", d.connections}, {"polls", d.polls},
           {"hellos", std::move(hellos)}, {"approver", d.approver}};
  if (full) out["stream"] = d.stream;
  if (d.approver.is_object()) {
    config::Approver a;
    if (config::read_approver(d.approver, a)) out["phrase"] = pairing::phrase(d.public_key, a.credential_id, a.key);
  }
  return out;
}

// The tools the console offers: the catalogue, and the notice the service itself sends.
json catalogue() {
  json tools = json::array();
  auto add = [&](std::string_view name, int level) {
    tools.push_back({{"name", name},
                     {"level", level},
                     {"needsApproval", policy::needs_approval(name)},
                     {"needsSession", policy::needs_session(name)}});
  };
  for (const auto& tool : policy::tools()) add(tool.name, tool.level);
  add("notify", 1);
  return json{{"tools", std::move(tools)}};
}

// The approver record for a passkey the console's browser just made; none for a key
// that is not EC P-256, Ed25519 or RSA, or a record with a part missing.
std::optional<json> approver_from(const json& body) {
  std::string credential_id = body.value("credentialId", "");
  std::string origin = body.value("origin", "");
  std::string rp_id = body.value("rpId", "");
  auto der = core::base64url_decode(body.value("publicKey", ""));
  if (credential_id.empty() || origin.empty() || rp_id.empty() || !der) return std::nullopt;
  auto key = approval::testing::jwk_from_spki(*der);
  if (!key) return std::nullopt;
  config::Approver approver{.credential_id = credential_id, .key = *key, .rp_id = rp_id, .origin = origin};
  return json::parse(core::to_wire(config::approver_json(approver)));
}

}  // namespace

Service::Service(asio::io_context& io, std::chrono::milliseconds io_timeout) : io_(io), io_timeout_(io_timeout) {}

class Exchange {
 public:
  Exchange(Service& service, beast::tcp_stream stream) : service_(service), stream_(std::move(stream)) {}

  asio::awaitable<void> run() {
    beast::flat_buffer buffer;
    for (;;) {
      // Large enough for calls that test the device's own message limit.
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      stream_.expires_after(service_.io_timeout());
      auto [ec, n] = co_await http::async_read(stream_, buffer, parser, tuple_awaitable);
      if (ec) co_return;
      Request request = parser.release();
      if (websocket::is_upgrade(request)) {
        co_await relay(std::move(request));
        co_return;
      }
      Response response = co_await answer(request);
      stream_.expires_after(service_.io_timeout());
      auto [wec, wn] = co_await http::async_write(stream_, response, tuple_awaitable);
      if (wec || !response.keep_alive()) co_return;
    }
  }

 private:
  asio::awaitable<void> relay(Request request) {
    std::string target(request.target());
    std::string id;
    if (target.starts_with("/d/") && target.ends_with("/connect")) id = target.substr(3, target.size() - 11);
    auto it = service_.devices().find(id);
    // The WebSocket keeps time itself: pings at half the limit, cut after it in silence.
    stream_.expires_never();
    Peer::Socket socket(std::move(stream_));
    const auto limit = service_.io_timeout();
    socket.set_option(websocket::stream_base::timeout{limit, limit, true});
    auto [aec] = co_await socket.async_accept(request, tuple_awaitable);
    if (aec) co_return;
    if (it == service_.devices().end() || !it->second.may_connect()) {
      // Unknown or removed devices are told so with the revocation code.
      co_await socket.async_close(websocket::close_reason(4003), tuple_awaitable);
      co_return;
    }
    // Attached to the device only once it has authenticated.
    co_await std::make_shared<Peer>(service_, id, std::move(socket))->run();
  }

  // A request with a field of the wrong type is a bad request, never an end of the service.
  asio::awaitable<Response> answer(const Request& request) {
    try {
      co_return co_await route(request);
    } catch (const json::exception&) {
    }
    co_return error_reply(request, http::status::bad_request, "bad request");
  }

  asio::awaitable<Response> route(const Request& request) {
    if (!from_this_service(request)) co_return error_reply(request, http::status::forbidden, "not for this host");
    auto url = boost::urls::parse_origin_form(request.target());
    if (!url) co_return error_reply(request, http::status::bad_request, "bad target");
    std::string path(url->path());
    auto params = url->params();
    const auto param = [&](const char* name) {
      auto it = params.find(name);
      return it == params.end() ? std::string() : std::string((*it).value);
    };
    auto method = request.method();

    if (method == http::verb::post && path == "/api/link/pair") co_return start_pairing(request);
    if (path.starts_with("/api/link/pair/")) {
      std::string id = path.substr(std::string_view("/api/link/pair/").size());
      auto it = service_.devices().find(id);
      if (it == service_.devices().end()) co_return error_reply(request, http::status::not_found, "no such device");
      Device& device = it->second;
      if (method == http::verb::get) {
        if (!signed_by(device, "", param("ts"), param("sig")))
          co_return error_reply(request, http::status::unauthorized, "bad signature");
        ++device.polls;
        if (device.fail_polls > 0) {
          --device.fail_polls;
          co_return error_reply(request, http::status::internal_server_error, "try again");
        }
        json status{{"status", device.status}};
        if (device.approver.is_object()) {
          status["approver"] = device.approver;
          status["relayUrl"] = service_.base();
        }
        co_return json_reply(request, status);
      }
      if (method == http::verb::delete_) {
        if (!signed_by(device, "unpair", param("ts"), param("sig")))
          co_return error_reply(request, http::status::unauthorized, "bad signature");
        device.removed = true;
        service_.save();
        if (device.peer) device.peer->close();
        co_return json_reply(request, json{{"removed", true}});
      }
    }
    if (path.starts_with("/control/")) co_return co_await control(request, path.substr(9), param("id"));
    if (method == http::verb::get) {
      if (auto asset = console_asset(path)) co_return reply(request, http::status::ok, std::move(asset->body), asset->type);
    }
    co_return error_reply(request, http::status::not_found, "not found");
  }

  // Another site's page must not drive the service through the person's browser: the
  // Host must name this service (against DNS rebinding) and a browser's Origin, when
  // sent, must be the console's own; control requests must be JSON, which a form or a
  // simple cross-site request cannot send.
  bool from_this_service(const Request& request) const {
    const std::string port = service_.base().substr(service_.base().rfind(':'));
    auto one_of_ours = [&](std::string_view value, std::string_view scheme) {
      for (const char* host : {"127.0.0.1", "localhost"}) {
        if (value == std::string(scheme) + host + port) return true;
      }
      return false;
    };
    if (!one_of_ours(request[http::field::host], "")) return false;
    if (auto origin = request[http::field::origin]; !origin.empty() && !one_of_ours(origin, "http://")) return false;
    if (request.method() == http::verb::post && request.target().starts_with("/control/") &&
        !request[http::field::content_type].starts_with("application/json")) {
      return false;
    }
    return true;
  }

  Response start_pairing(const Request& request) {
    auto body = core::parse_json(request.body());
    std::string code, name, os, public_key;
    if (!body || !core::ObjectReader(*body).text("code", code).text("name", name).text("os", os)
                      .text("publicKey", public_key).ok())
      return error_reply(request, http::status::bad_request, "bad request");
    auto it = service_.codes().find(code);
    auto key = core::base64url_decode(public_key);
    if (it == service_.codes().end() || !it->second.empty() || !key || key->size() != 32)
      return error_reply(request, http::status::bad_request, "that code is wrong or has expired");
    std::string id = "dev-" + core::base64url_encode(platform::random_bytes(9));
    it->second = id;
    Device& device = service_.devices()[id];
    device.id = id;
    device.name = name;
    device.os = os;
    device.public_key = public_key;
    service_.save();
    return json_reply(request, json{{"deviceId", id}});
  }

  // The control interface, for tests and the console.
  asio::awaitable<Response> control(const Request& request, std::string_view action, const std::string& id_param) {
    auto body = request.body().empty() ? core::Result<json>(json::object()) : core::parse_json(request.body());
    if (!body || !body->is_object()) co_return error_reply(request, http::status::bad_request, "bad json");
    std::string id = body->value("deviceId", id_param);
    if (action == "code") {
      std::string code = new_code(service_.codes());
      service_.codes()[code] = "";
      co_return json_reply(request, json{{"code", code}});
    }
    if (action == "devices") {
      json list = json::array();
      for (const auto& [key, device] : service_.devices()) list.push_back(device_json(device, Detail::kLatest));
      co_return json_reply(request, list);
    }
    if (action == "codes") {
      json list = json::array();
      for (const auto& [code, device_id] : service_.codes()) list.push_back({{"code", code}, {"deviceId", device_id}});
      co_return json_reply(request, list);
    }
    if (action == "catalogue") co_return json_reply(request, catalogue());
    if (action == "code-device") {
      auto it = service_.codes().find(body->value("code", ""));
      co_return json_reply(request, json{{"deviceId", it == service_.codes().end() ? "" : it->second}});
    }
    auto it = service_.devices().find(id);
    if (it == service_.devices().end()) co_return error_reply(request, http::status::not_found, "no such device");
    Device& device = it->second;
    if (action == "device") co_return json_reply(request, device_json(device));
    if (action == "passkey" && device.status != "waiting") {
      // The computer showed its words for the first passkey; another one now would be
      // trusted without the person ever comparing words for it.
      co_return error_reply(request, http::status::conflict, "this computer has its passkey already");
    }
    if (action == "approve" || action == "passkey") {
      auto approver = action == "approve" ? std::optional<json>((*body)["approver"]) : approver_from(*body);
      if (!approver) co_return error_reply(request, http::status::bad_request, "that passkey cannot be used");
      device.approver = std::move(*approver);
      if (device.status == "waiting") device.status = "confirm";
      service_.save();
      co_return json_reply(request, device_json(device));
    }
    if (action == "activate") {
      device.status = "active";
      service_.save();
      co_return json_reply(request, device_json(device));
    }
    if (action == "status") {
      device.status = body->value("status", device.status);
      device.fail_polls = body->value("failPolls", device.fail_polls);
      service_.save();
      co_return json_reply(request, device_json(device));
    }
    if (action == "challenge") co_return challenge(request, device, body->value("name", ""));
    if (action == "revoke") {
      // Removed whether connected or not: the relay turns a removed device away with 4003.
      device.removed = true;
      service_.save();
      if (device.peer && device.peer->ready()) device.peer->revoke();
      co_return json_reply(request, json{{"ok", true}});
    }
    if (!device.peer || !device.peer->ready()) co_return error_reply(request, http::status::conflict, "not connected");
    auto peer = device.peer;
    if (action == "call") {
      std::string payload = call_payload(request.body(), *body);
      co_return json_reply(request, co_await peer->call(payload, std::chrono::seconds(body->value("wait", 120))));
    }
    if (action == "burst") {
      std::string payload = call_payload(request.body(), *body);
      co_return json_reply(request, co_await peer->burst(payload, body->value("count", 1000), body->value("inflight", 64)));
    }
    if (action == "watch") {
      peer->send(core::to_wire(json{{"type", "watch"}, {"on", body->value("on", false)}}));
    } else if (action == "close") {
      peer->close();
    } else if (action == "drop") {
      peer->drop();
    } else {
      co_return error_reply(request, http::status::not_found, "no such action");
    }
    co_return json_reply(request, json{{"ok", true}});
  }

  // What the console's passkey signs for a call: the approval challenge over the arguments
  // exactly as the request wrote them, with a fresh nonce and two minutes to use it.
  Response challenge(const Request& request, const Device& device, const std::string& tool) {
    if (!device.approver.is_object()) return error_reply(request, http::status::conflict, "no passkey for this computer");
    auto hash = approval::args_hash(core::raw_member(request.body(), "arguments").value_or("{}"));
    if (!hash) return error_reply(request, http::status::bad_request, hash.error().text);
    std::string nonce = core::base64url_encode(platform::random_bytes(16));
    std::int64_t exp = now_ms() + 120'000;
    return json_reply(request, json{{"needsApproval", policy::needs_approval(tool)},
                                    {"nonce", nonce},
                                    {"exp", exp},
                                    {"challenge", approval::challenge(device.id, tool, *hash, nonce, exp)},
                                    {"credentialId", device.approver.value("credentialId", "")}});
  }

  // The call payload with the arguments and approval exactly as the control request wrote them.
  static std::string call_payload(std::string_view text, const json& body) {
    std::string payload = R"({"params":{"name":)" + core::to_wire(json(body.value("name", ""))) + R"(,"arguments":)" +
                          std::string(core::raw_member(text, "arguments").value_or("{}")) + "}";
    if (body.contains("level")) payload += R"(,"level":)" + std::string(*core::raw_member(text, "level"));
    if (auto approval = core::raw_member(text, "approval")) payload += R"(,"approval":)" + std::string(*approval);
    if (auto raw = core::raw_member(text, "payload")) return std::string(*raw);
    return payload + "}";
  }

  Service& service_;
  beast::tcp_stream stream_;
};

asio::awaitable<void> Service::serve(asio::ip::tcp::acceptor acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
    if (ec) co_return;
    auto exchange = std::make_shared<Exchange>(*this, beast::tcp_stream(std::move(socket)));
    asio::co_spawn(io_, [exchange]() -> asio::awaitable<void> { co_await exchange->run(); }, asio::detached);
  }
}

}  // namespace olink::devservice
