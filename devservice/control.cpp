// The control interface: one strict decoder for every request body, and a table of
// actions, each saying what it needs before it runs.
#include "control.h"

#include <boost/beast/http/status.hpp>

#include <chrono>

#include "approval/approval.h"
#include "approval/testing/passkey.h"
#include "core/base64.h"
#include "core/decode.h"
#include "core/wire.h"
#include "pairing/phrase.h"
#include "peer.h"
#include "platform/random.h"
#include "policy/catalogue.h"
#include "service.h"

namespace olink::devservice {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;

namespace {

// A passkey the console's browser just made.
struct Passkey {
  std::string credential_id;
  std::string origin;
  std::string rp_id;
  std::string public_key;  // DER SubjectPublicKeyInfo, base64url
};

// Every field a control request may carry; each action reads its own.
struct ControlBody {
  // As written: "arguments", "level", "approval" and "payload" go into calls exactly so.
  std::string text;
  std::string device_id;
  std::string code;         // code-device
  json approver;            // approve: the approver record, kept as it is
  Passkey passkey;          // passkey
  std::string status;       // status: a status name; empty leaves the status
  int fail_polls = -1;      // status: how many of the next polls fail; negative leaves the count
  std::string name;         // call, burst, challenge: the tool
  int wait = 120;           // call: seconds to wait for the result
  int count = 1000;         // burst: calls in all
  int inflight = 64;        // burst: calls at a time
  bool on = false;          // watch
  std::string version;      // publish
  std::string path;         // publish: the executable's file
};

// The whole body, or "bad json" (not a JSON object) or "bad request" (a field of the
// wrong type); absent and null fields keep their defaults, unknown ones are ignored.
core::Result<ControlBody> decode(std::string text, std::string id_param) {
  auto parsed = text.empty() ? core::Result<json>(json::object()) : core::parse_json(text);
  if (!parsed || !parsed->is_object()) return core::fail("bad json");
  ControlBody body{.text = std::move(text), .device_id = std::move(id_param)};
  core::ObjectReader reader(*parsed);
  reader.text("deviceId", body.device_id)
      .text("code", body.code)
      .any("approver", body.approver)
      .text("credentialId", body.passkey.credential_id)
      .text("origin", body.passkey.origin)
      .text("rpId", body.passkey.rp_id)
      .text("publicKey", body.passkey.public_key)
      .text("status", body.status)
      .integer("failPolls", body.fail_polls)
      .text("name", body.name)
      .integer("wait", body.wait)
      .integer("count", body.count)
      .integer("inflight", body.inflight)
      .boolean("on", body.on)
      .text("version", body.version)
      .text("path", body.path);
  if (!reader.ok()) return core::fail("bad request");
  return body;
}

// One request on its way through its action.
struct Action {
  Service& service;
  const ControlBody& body;
  Device* device = nullptr;  // for actions on a device
};

ControlAnswer ok(json body) { return {http::status::ok, std::move(body)}; }
ControlAnswer done() { return ok(json{{"ok", true}}); }
ControlAnswer refuse(http::status status, std::string_view message) { return {status, json{{"error", message}}}; }

// The device as the control interface shows it. The list, which the console polls every
// second, carries only the latest hello and no stream: both grow with every reconnect.
enum class Detail { kFull, kLatest };

json device_json(const Device& d, Detail detail = Detail::kFull) {
  const bool full = detail == Detail::kFull;
  json hellos = full || d.hellos.empty() ? json(d.hellos) : json::array({d.hellos.back()});
  json out{{"id", d.id},           {"name", d.name},       {"os", d.os},
           {"publicKey", d.public_key}, {"status", status_name(d.status)}, {"removed", d.removed},
           {"connected", d.peer && d.peer->ready()},      {"connections", d.connections}, {"polls", d.polls},
           {"hellos", std::move(hellos)}, {"approver", d.approver}};
  if (full) out["stream"] = d.stream;
  if (d.approver.is_object()) {
    config::Approver a;
    if (config::read_approver(d.approver, a)) out["phrase"] = pairing::phrase(d.public_key, a.credential_id, a.key);
  }
  return out;
}

// The approver record for a passkey; none for a key that is not EC P-256, Ed25519 or
// RSA, or a record with a part missing.
std::optional<json> approver_from(const Passkey& passkey) {
  auto der = core::base64url_decode(passkey.public_key);
  if (passkey.credential_id.empty() || passkey.origin.empty() || passkey.rp_id.empty() || !der) return std::nullopt;
  auto key = approval::testing::jwk_from_spki(*der);
  if (!key) return std::nullopt;
  config::Approver approver{
      .credential_id = passkey.credential_id, .key = *key, .rp_id = passkey.rp_id, .origin = passkey.origin};
  return json(config::approver_json(approver));
}

// The call payload with the arguments and approval exactly as the control request wrote them.
std::string call_payload(const ControlBody& body) {
  const std::string_view text = body.text;
  if (auto raw = core::raw_member(text, "payload")) return std::string(*raw);
  std::string payload = R"({"params":{"name":)" + core::to_wire(json(body.name)) + R"(,"arguments":)" +
                        std::string(core::raw_member(text, "arguments").value_or("{}")) + "}";
  if (auto level = core::raw_member(text, "level")) payload += R"(,"level":)" + std::string(*level);
  if (auto approval = core::raw_member(text, "approval")) payload += R"(,"approval":)" + std::string(*approval);
  return payload + "}";
}

// Actions on the service.

asio::awaitable<ControlAnswer> new_code(Action& a) { co_return ok(json{{"code", a.service.new_code()}}); }

asio::awaitable<ControlAnswer> list_devices(Action& a) {
  json list = json::array();
  for (const auto& [id, device] : a.service.devices()) list.push_back(device_json(device, Detail::kLatest));
  co_return ok(std::move(list));
}

asio::awaitable<ControlAnswer> list_codes(Action& a) {
  json list = json::array();
  for (const auto& [code, device_id] : a.service.codes()) list.push_back({{"code", code}, {"deviceId", device_id}});
  co_return ok(std::move(list));
}

// The tools the console offers: the catalogue, and the notice the service itself sends.
asio::awaitable<ControlAnswer> catalogue(Action&) {
  json tools = json::array();
  auto add = [&](std::string_view name, int level) {
    tools.push_back({{"name", name},
                     {"level", level},
                     {"needsApproval", policy::needs_approval(name)},
                     {"needsSession", policy::needs_session(name)}});
  };
  for (const auto& tool : policy::tools()) add(tool.name, tool.level);
  add("notify", 1);
  co_return ok(json{{"tools", std::move(tools)}});
}

// The release key and what is published with it.
json release_json(const Service& service) {
  const auto& current = service.releases().current();
  json out{{"key", service.releases().public_key()}, {"manifest", service.base() + std::string(kManifestPath)}};
  out["version"] = current ? json(current->version) : json();
  if (current) {
    out["size"] = current->bytes.size();
    out["sha256"] = current->sha256;
    out["url"] = service.base() + service.releases().download_path();
  }
  return out;
}

asio::awaitable<ControlAnswer> show_release(Action& a) { co_return ok(release_json(a.service)); }

asio::awaitable<ControlAnswer> publish(Action& a) {
  if (auto published = a.service.releases().publish(a.body.version, a.body.path); !published) {
    co_return refuse(http::status::bad_request, published.error().text);
  }
  co_return ok(release_json(a.service));
}

asio::awaitable<ControlAnswer> device_of_code(Action& a) {
  auto it = a.service.codes().find(a.body.code);
  co_return ok(json{{"deviceId", it == a.service.codes().end() ? "" : it->second}});
}

// Actions on a device.

asio::awaitable<ControlAnswer> show_device(Action& a) { co_return ok(device_json(*a.device)); }

asio::awaitable<ControlAnswer> approve(Action& a) {
  a.service.set_approver(*a.device, a.body.approver);
  co_return ok(device_json(*a.device));
}

asio::awaitable<ControlAnswer> register_passkey(Action& a) {
  // The computer showed its words for the first passkey; another one now would be
  // trusted without the person ever comparing words for it.
  if (a.device->status != Status::kWaiting) co_return refuse(http::status::conflict, "this computer has its passkey already");
  auto approver = approver_from(a.body.passkey);
  if (!approver) co_return refuse(http::status::bad_request, "that passkey cannot be used");
  a.service.set_approver(*a.device, std::move(*approver));
  co_return ok(device_json(*a.device));
}

asio::awaitable<ControlAnswer> activate(Action& a) {
  a.service.set_status(*a.device, Status::kActive);
  co_return ok(device_json(*a.device));
}

asio::awaitable<ControlAnswer> change_status(Action& a) {
  Status status = a.device->status;
  if (!a.body.status.empty()) {
    auto named = status_named(a.body.status);
    if (!named) co_return refuse(http::status::bad_request, "no such status");
    status = *named;
  }
  if (a.body.fail_polls >= 0) a.device->fail_polls = a.body.fail_polls;
  a.service.set_status(*a.device, status);
  co_return ok(device_json(*a.device));
}

// What the console's passkey signs for a call: the approval challenge over the arguments
// exactly as the request wrote them, with a fresh nonce and two minutes to use it.
asio::awaitable<ControlAnswer> challenge(Action& a) {
  const Device& device = *a.device;
  std::string credential_id;
  if (!device.approver.is_object()) co_return refuse(http::status::conflict, "no passkey for this computer");
  if (!core::ObjectReader(device.approver).text("credentialId", credential_id).ok())
    co_return refuse(http::status::bad_request, "bad request");
  auto hash = approval::args_hash(core::raw_member(a.body.text, "arguments").value_or("{}"));
  if (!hash) co_return refuse(http::status::bad_request, hash.error().text);
  std::string nonce = core::base64url_encode(platform::random_bytes(16));
  std::int64_t exp = now_ms() + 120'000;
  co_return ok(json{{"needsApproval", policy::needs_approval(a.body.name)},
                    {"nonce", nonce},
                    {"exp", exp},
                    {"challenge", approval::challenge(device.id, a.body.name, *hash, nonce, exp)},
                    {"credentialId", credential_id}});
}

asio::awaitable<ControlAnswer> revoke(Action& a) {
  // Removed whether connected or not: the relay turns a removed device away with 4003.
  a.service.remove(*a.device);
  if (a.device->peer && a.device->peer->ready()) a.device->peer->revoke();
  co_return done();
}

// Actions on a device's relay connection.

asio::awaitable<ControlAnswer> call(Action& a) {
  auto peer = a.device->peer;
  const std::string payload = call_payload(a.body);
  const std::chrono::seconds limit(a.body.wait);
  json result = co_await peer->call(payload, limit);
  co_return ok(std::move(result));
}

asio::awaitable<ControlAnswer> burst(Action& a) {
  auto peer = a.device->peer;
  const std::string payload = call_payload(a.body);
  json figures = co_await peer->burst(payload, a.body.count, a.body.inflight);
  co_return ok(std::move(figures));
}

// The live view as the console polls it: only the newest picture and state, with their
// places in the stream so a page can tell them from those of an earlier watch. The
// device's messages are kept as sent, so "state" is read as whatever it holds.
asio::awaitable<ControlAnswer> latest_stream(Action& a) {
  const auto& stream = a.device->stream;
  json out{{"count", stream.size()}, {"frame", nullptr}, {"frameAt", -1}, {"watching", nullptr}, {"watchingAt", -1}};
  bool frame = false, watching = false;
  for (std::size_t i = stream.size(); i-- > 0 && !(frame && watching);) {
    const json& message = stream[i];
    if (message["type"] == "frame" && !frame) {
      frame = true;
      out["frame"] = message;
      out["frameAt"] = i;
    } else if (message["type"] == "watching" && !watching) {
      watching = true;
      out["watching"] = message.contains("state") ? message["state"] : json();
      out["watchingAt"] = i;
    }
  }
  co_return ok(std::move(out));
}

asio::awaitable<ControlAnswer> watch(Action& a) {
  a.device->peer->send(core::to_wire(json{{"type", "watch"}, {"on", a.body.on}}));
  co_return done();
}

asio::awaitable<ControlAnswer> close(Action& a) {
  a.device->peer->close();
  co_return done();
}

asio::awaitable<ControlAnswer> drop(Action& a) {
  a.device->peer->drop();
  co_return done();
}

// Fault injection, armed by --faults: "on" starts or stops it, and a "name" (with
// "arguments" and "level", as for "call") sets the calls sent while a read stalls.
// Gives the faults injected so far and the ledger of calls.
asio::awaitable<ControlAnswer> faults(Action& a) {
  Faults* faults = a.service.faults();
  if (!faults) co_return refuse(http::status::conflict, "no faults: start with --faults SEED");
  if (core::raw_member(a.body.text, "on")) faults->set_active(a.body.on);
  if (!a.body.name.empty()) faults->set_stall_payload(call_payload(a.body));
  co_return ok(faults->figures());
}

// What an action needs before it runs.
enum class Needs {
  kNothing,
  kDevice,      // a known device ("deviceId", or the "id" parameter)
  kConnection,  // a known device with a live relay connection
};

struct Route {
  std::string_view action;
  Needs needs;
  asio::awaitable<ControlAnswer> (*run)(Action& action);
};

constexpr Route kRoutes[] = {
    {"code", Needs::kNothing, new_code},
    {"devices", Needs::kNothing, list_devices},
    {"codes", Needs::kNothing, list_codes},
    {"catalogue", Needs::kNothing, catalogue},
    {"code-device", Needs::kNothing, device_of_code},
    {"release", Needs::kNothing, show_release},
    {"publish", Needs::kNothing, publish},
    {"device", Needs::kDevice, show_device},
    {"approve", Needs::kDevice, approve},
    {"passkey", Needs::kDevice, register_passkey},
    {"activate", Needs::kDevice, activate},
    {"status", Needs::kDevice, change_status},
    {"challenge", Needs::kDevice, challenge},
    {"revoke", Needs::kDevice, revoke},
    {"stream", Needs::kDevice, latest_stream},
    {"call", Needs::kConnection, call},
    {"burst", Needs::kConnection, burst},
    {"watch", Needs::kConnection, watch},
    {"close", Needs::kConnection, close},
    {"drop", Needs::kConnection, drop},
    {"faults", Needs::kNothing, faults},
};

const Route* route_of(std::string_view action) {
  for (const Route& route : kRoutes) {
    if (route.action == action) return &route;
  }
  return nullptr;
}

// What keeps the action from running; none when it may.
std::optional<ControlAnswer> missing(Needs needs, const Device* device) {
  if (needs == Needs::kNothing) return std::nullopt;
  if (!device) return refuse(http::status::not_found, "no such device");
  if (needs == Needs::kConnection && !(device->peer && device->peer->ready())) {
    return refuse(http::status::conflict, "not connected");
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<ControlAnswer> control(Service& service, std::string action, std::string body_text,
                                       std::string id_param) {
  const Route* route = route_of(action);
  if (!route) co_return refuse(http::status::not_found, "no such action");
  auto body = decode(std::move(body_text), std::move(id_param));
  if (!body) co_return refuse(http::status::bad_request, body.error().text);
  Action request{.service = service, .body = *body, .device = service.find(body->device_id)};
  if (auto refused = missing(route->needs, request.device)) co_return std::move(*refused);
  co_return co_await route->run(request);
}

}  // namespace olink::devservice
