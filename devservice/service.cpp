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

#include <charconv>

#include "console.h"
#include "control.h"
#include "core/base64.h"
#include "core/decode.h"
#include "core/wire.h"
#include "keys/keys.h"
#include "peer.h"

namespace olink::devservice {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using nlohmann::json;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kPairPath = "/api/link/pair";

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

// A signed pairing address: "<purpose.>id.ts" signed by the device key, ts within five minutes.
bool signed_by(const Device& device, std::string_view purpose, std::string_view ts, std::string_view sig) {
  std::int64_t when = 0;
  auto [end, error] = std::from_chars(ts.data(), ts.data() + ts.size(), when);
  if (error != std::errc() || end != ts.data() + ts.size()) return false;
  if (std::llabs(now_ms() - when) > 5 * 60 * 1000) return false;
  std::string message = (purpose.empty() ? "" : std::string(purpose) + ".") + device.id + "." + std::string(ts);
  auto key = core::base64url_decode(device.public_key);
  auto signature = core::base64url_decode(sig);
  return key && signature && keys::verify(*key, message, *signature);
}

}  // namespace

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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
      Response response = co_await route(request);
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
    const Device* device = service_.find(id);
    // The WebSocket keeps time itself: pings at half the limit, cut after it in silence.
    stream_.expires_never();
    // A small fixed receive buffer (the kernel would grow it to many MiB on loopback),
    // so that a stalled read soon holds the computer's writes back.
    boost::system::error_code ignored;
    if (service_.faults()) stream_.socket().set_option(asio::socket_base::receive_buffer_size(256 * 1024), ignored);
    Peer::Socket socket(std::move(stream_));
    const auto limit = service_.io_timeout();
    socket.set_option(websocket::stream_base::timeout{limit, limit, true});
    auto [aec] = co_await socket.async_accept(request, tuple_awaitable);
    if (aec) co_return;
    if (!device || !device->may_connect()) {
      // Unknown or removed devices are told so with the revocation code.
      co_await socket.async_close(websocket::close_reason(4003), tuple_awaitable);
      co_return;
    }
    // Attached to the device only once it has authenticated.
    co_await std::make_shared<Peer>(service_, id, std::move(socket))->run();
  }

  asio::awaitable<Response> route(const Request& request) {
    if (!from_this_service(request)) co_return error_reply(request, http::status::forbidden, "not for this host");
    auto url = boost::urls::parse_origin_form(request.target());
    if (!url) co_return error_reply(request, http::status::bad_request, "bad target");
    const std::string path(url->path());
    auto params = url->params();
    const auto param = [&](const char* name) {
      auto it = params.find(name);
      return it == params.end() ? std::string() : std::string((*it).value);
    };
    if (path == kPairPath && request.method() == http::verb::post) co_return start_pairing(request);
    if (path.starts_with(std::string(kPairPath) + "/")) {
      co_return pairing(request, path.substr(kPairPath.size() + 1), param("ts"), param("sig"));
    }
    if (path.starts_with("/control/")) {
      const std::string action = path.substr(std::string_view("/control/").size());
      const std::string id = param("id");
      ControlAnswer answer = co_await control(service_, action, request.body(), id);
      co_return json_reply(request, answer.body, answer.status);
    }
    if (request.method() == http::verb::get && path.starts_with("/link/")) co_return release(request, path);
    if (request.method() == http::verb::get) {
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

  // The signed manifest of the published version, and its executable.
  Response release(const Request& request, const std::string& path) {
    const Releases& releases = service_.releases();
    if (!releases.current()) return error_reply(request, http::status::not_found, "nothing published");
    if (path == kManifestPath) return reply(request, http::status::ok, releases.envelope(service_.base()));
    if (path == releases.download_path()) {
      return reply(request, http::status::ok, releases.current()->bytes, "application/octet-stream");
    }
    return error_reply(request, http::status::not_found, "not found");
  }

  Response start_pairing(const Request& request) {
    auto body = core::parse_json(request.body());
    std::string code, name, os, public_key;
    if (!body || !core::ObjectReader(*body).text("code", code).text("name", name).text("os", os)
                      .text("publicKey", public_key).ok())
      return error_reply(request, http::status::bad_request, "bad request");
    auto key = core::base64url_decode(public_key);
    std::optional<std::string> id;
    if (key && key->size() == 32) id = service_.add_device(code, std::move(name), std::move(os), std::move(public_key));
    if (!id) return error_reply(request, http::status::bad_request, "that code is wrong or has expired");
    return json_reply(request, json{{"deviceId", *id}});
  }

  // The signed poll (GET) and unpair (DELETE) of a device.
  Response pairing(const Request& request, const std::string& id, const std::string& ts, const std::string& sig) {
    Device* device = service_.find(id);
    if (!device) return error_reply(request, http::status::not_found, "no such device");
    if (request.method() == http::verb::get) return poll(request, *device, ts, sig);
    if (request.method() == http::verb::delete_) return unpair(request, *device, ts, sig);
    return error_reply(request, http::status::not_found, "not found");
  }

  Response poll(const Request& request, Device& device, const std::string& ts, const std::string& sig) {
    if (!signed_by(device, "", ts, sig)) return error_reply(request, http::status::unauthorized, "bad signature");
    ++device.polls;
    if (device.fail_polls > 0) {
      --device.fail_polls;
      return error_reply(request, http::status::internal_server_error, "try again");
    }
    json status{{"status", status_name(device.status)}};
    if (device.approver.is_object()) {
      status["approver"] = device.approver;
      status["relayUrl"] = service_.base();
    }
    return json_reply(request, status);
  }

  Response unpair(const Request& request, Device& device, const std::string& ts, const std::string& sig) {
    if (!signed_by(device, "unpair", ts, sig)) {
      return error_reply(request, http::status::unauthorized, "bad signature");
    }
    service_.remove(device);
    if (device.peer) device.peer->close();
    return json_reply(request, json{{"removed", true}});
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
