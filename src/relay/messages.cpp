// The texts of the relay protocol.
#include <fmt/format.h>

#include "core/decode.h"
#include "relay/frames.h"
#include "relay/relay.h"

namespace olink::relay {

using nlohmann::ordered_json;

core::Error revoked_error() {
  return {core::ErrorCode::kRevoked, "this computer was disconnected from Orvane; pair it again"};
}

std::string address(std::string_view url, std::string_view device_id) {
  while (url.ends_with('/')) url.remove_suffix(1);
  std::string out(url);
  if (auto at = out.find("http"); at != std::string::npos) out.replace(at, 4, "ws");
  return out + "/d/" + std::string(device_id) + "/connect";
}

std::string duration_text(std::chrono::seconds d) {
  auto minutes = d.count() / 60;
  auto seconds = d.count() % 60;
  if (minutes == 0) return fmt::format("{}s", seconds);
  return fmt::format("{}m{}s", minutes, seconds);
}

namespace {

void put_texts(ordered_json& out, const char* key, const std::vector<std::string>& items) {
  if (!items.empty()) out[key] = items;
}

ordered_json plan_json(const HelloPlan& plan) {
  ordered_json out = ordered_json::object();
  if (!plan.home.empty()) out["home"] = plan.home;
  put_texts(out, "deletes", plan.deletes);
  put_texts(out, "commands", plan.commands);
  if (!plan.buttons.empty()) {
    ordered_json buttons = ordered_json::array();
    for (const auto& b : plan.buttons) buttons.push_back(session::to_json(b));
    out["buttons"] = std::move(buttons);
  }
  return out;
}

}  // namespace

// Messages built as maps: keys in ascending order.
ordered_json hello_message(const Hello& hello) {
  ordered_json out;
  out["level"] = hello.level;
  if (hello.session) {
    ordered_json session;
    session["until"] = core::local_precise(hello.session->until);
    session["files"] = hello.session->files;
    if (hello.session->plan) session["plan"] = plan_json(*hello.session->plan);
    out["session"] = std::move(session);
  } else {
    out["session"] = nullptr;
  }
  out["type"] = "hello";
  out["version"] = hello.version;
  return out;
}

std::optional<Incoming> read_frame(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Incoming frame;
  core::ObjectReader reader(*parsed);
  reader.text("type", frame.type).text("nonce", frame.nonce).text("id", frame.id).boolean("on", frame.on);
  if (!reader.ok()) return std::nullopt;
  if (frame.type == "call") {
    // Kept as written: the approval's hash covers the arguments' exact text.
    frame.payload = std::string(core::raw_member(text, "payload").value_or(""));
    // The same member as the text: of repeated keys, the last.
    if (auto it = parsed->find("payload"); it != parsed->end()) frame.payload_value = std::move(*it);
  }
  return frame;
}

std::optional<policy::Call> parse_call(std::string_view payload) {
  auto parsed = core::parse_json(payload);
  if (!parsed) return std::nullopt;
  return parse_call(payload, *parsed);
}

std::optional<policy::Call> parse_call(std::string_view payload, const nlohmann::json& parsed) {
  // No text is no JSON, whatever was parsed beside it.
  if (payload.empty()) return std::nullopt;
  policy::Call call;
  core::ObjectReader reader(parsed);
  reader.object("params", [&](const nlohmann::json& params) { return core::ObjectReader(params).text("name", call.name).ok(); })
      .integer("level", call.level);
  if (!reader.ok() || call.name.empty()) return std::nullopt;
  if (auto params = core::raw_member(payload, "params")) {
    call.arguments = std::string(core::raw_member(*params, "arguments").value_or(""));
  }
  call.approval = std::string(core::raw_member(payload, "approval").value_or(""));
  return call;
}

ordered_json reply_to(const std::string& id, std::string_view payload,
                      const std::function<policy::Answer(const policy::Call& call)>& handle) {
  return reply_to(id, parse_call(payload), handle);
}

ordered_json reply_to(const std::string& id, const std::optional<policy::Call>& call,
                      const std::function<policy::Answer(const policy::Call& call)>& handle) {
  ordered_json reply;
  if (!call) {
    reply["error"] = "invalid call";
    reply["id"] = id;
  } else if (auto answer = handle(*call)) {
    reply["id"] = id;
    reply["result"] = std::move(*answer);
  } else {
    reply["error"] = answer.error().text;
    reply["id"] = id;
  }
  reply["type"] = "result";
  return reply;
}

}  // namespace olink::relay
