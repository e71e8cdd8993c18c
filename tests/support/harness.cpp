#include "tests/support/harness.h"


#include <future>
#include <thread>

#include "core/decode.h"
#include "config/config.h"
#include "core/wire.h"
#include "network/network.h"
#include "pairing/pairing.h"

namespace olink::e2e {

using nlohmann::json;

json control_at(const std::string& base, const std::string& action, const std::string& body) {
  auto answer = network::send(core::Context::background(), {.method = "POST",
                                                            .url = base + "/control/" + action,
                                                            .body = body,
                                                            .content_type = "application/json",
                                                            .timeout = 150s,
                                                            .body_limit = 64 << 20});
  if (!answer) return json{{"error", answer.error().text}};
  auto parsed = core::parse_json(answer->body);
  return parsed ? *parsed : json{{"error", "not json"}};
}

json DevService::control_text(const std::string& action, const std::string& body) {
  return control_at(base_, action, body);
}

json DevService::control(const std::string& action, const json& body) { return control_text(action, core::to_wire(body)); }

std::string DevService::device_of_code(const std::string& code, std::chrono::milliseconds timeout) {
  std::string device_id;
  eventually(
      [&] {
        device_id = control("code-device", {{"code", code}})["deviceId"];
        return !device_id.empty();
      },
      timeout);
  return device_id;
}

Computer::Computer() = default;

platform::ProcessSpec Computer::spec(std::vector<std::string> args,
                                     std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  args.insert(args.begin(), OLINK_EXECUTABLE);
  // The caller's changes come last, so they win.
  env.insert(env.begin(), {{"HOME", home_.home().string()},
                           {"XDG_CONFIG_HOME", home_.config_dir().parent_path().string()},
                           {"ORVANE_SERVER", std::nullopt},
                           // No keyring here: the device key goes to its fallback file.
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
  return {.argv = args, .working_dir = home_.home().string(), .env_changes = env};
}

std::unique_ptr<platform::Child> Computer::start(std::vector<std::string> args,
                                                 std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  auto child = platform::Child::start(spec(std::move(args), std::move(env)));
  if (!child) throw std::runtime_error(child.error().text);
  return std::move(*child);
}

std::pair<int, std::string> Computer::command(std::vector<std::string> args) {
  auto child = start(std::move(args));
  child->close_input();
  while (child->read_line(30s)) {
  }
  auto status = child->wait(30s);
  return {status.value_or(-1), child->output()};
}

json test_approver() {
  return json{{"credentialId", "cred-e2e"},
              {"key", {{"kty", "EC"}, {"crv", "P-256"}, {"x", "abc"}, {"y", "abc"}}},
              {"rpId", "127.0.0.1"},
              {"origin", "http://127.0.0.1"}};
}

std::string approved_call_body(const std::string& device, const approval::testing::Passkey& passkey,
                               const std::string& tool, const std::string& arguments, const std::string& nonce) {
  approval::testing::Call call{.device_id = device, .tool = tool, .arguments = arguments, .nonce = nonce};
  call.exp = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count() + 120'000;
  const std::string approval = core::to_wire(approval::to_json(passkey.approve(call)));
  return R"({"deviceId":")" + device + R"(","name":")" + tool + R"(","level":3,"arguments":)" + arguments +
         R"(,"approval":)" + approval + "}";
}

core::Result<std::string> pair_in_process(DevService& service, const json& approver) {
  std::string code = service.control("code")["code"];
  auto paired = std::async(std::launch::async, [&] {
    return pairing::pair(core::Context::background(), service.base(), code, [](const std::string&) {},
                         {.poll = std::chrono::milliseconds(50), .deadline = 30s});
  });
  std::string id = service.device_of_code(code, 30s);
  service.control("approve", {{"deviceId", id}, {"approver", approver}});
  service.control("activate", {{"deviceId", id}});
  OLINK_CHECK(paired.get());
  return id;
}

json approved_call(DevService& service, const std::string& device, const approval::testing::Passkey& passkey,
                   const std::string& tool, const std::string& arguments, const std::string& nonce) {
  return service.control_text("call", approved_call_body(device, passkey, tool, arguments, nonce));
}

json approver_of(const approval::testing::Passkey& passkey) {
  return json::parse(core::to_wire(config::approver_json(passkey.approver())));
}

std::string Computer::pair(DevService& service, const json& approver) {
  std::string code = service.control("code")["code"];
  auto child = start({"pair", "-server", service.base() + "/"});
  child->write(code.substr(0, 3) + " " + code.substr(3) + "\n");
  std::string device_id = service.device_of_code(code);
  if (device_id.empty()) return "";
  service.control("approve", {{"deviceId", device_id}, {"approver", approver}});
  if (!read_until(*child, "    " + service.device(device_id)["phrase"].get<std::string>(), 20s)) return "";
  service.control("activate", {{"deviceId", device_id}});
  if (child->wait(30s) != 0) return "";
  return device_id;
}

bool read_until(platform::Child& child, const std::string& want, std::chrono::milliseconds timeout,
                std::vector<std::string>* seen) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = child.read_line(left);
    if (!line) return false;
    if (seen) seen->push_back(*line);
    if (*line == want) return true;
  }
  return false;
}

}  // namespace olink::e2e
