#include "pairing/pairing.h"

#include <fmt/format.h>

#include "approval/approval.h"
#include "audit/audit.h"
#include "core/decode.h"
#include "core/wire.h"
#include "index/index.h"
#include "network/network.h"
#include "pairing/answers.h"
#include "pairing/host_name.h"
#include "platform/folders.h"

namespace olink::pairing {
namespace {

using namespace std::chrono_literals;

std::string without_trailing_slashes(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The device id of the start answer.
core::Result<std::string> start(const core::Context& ctx, const std::string& server, const std::string& code,
                                const keys::PrivateKey& key) {
  nlohmann::ordered_json body;
  body["code"] = code;
  body["name"] = host_name();
  body["os"] = platform::os_name();
  body["publicKey"] = keys::public_key_text(key);
  auto answer = network::send(ctx, {.method = "POST",
                                    .url = server + "/api/link/pair",
                                    .body = core::to_wire(body),
                                    .content_type = "application/json"});
  if (!answer) return core::fail("Orvane is not reachable at " + server);
  if (answer->status != 200) return core::fail(code_error());
  return read_start(answer->body);
}

constexpr char kPasskeyChanged[] =
    "the passkey changed after the check words were shown; start again in Orvane";

bool same_approver(const config::Approver& a, const config::Approver& b) {
  return config::approver_json(a) == config::approver_json(b);
}

std::optional<PollAnswer> poll(const core::Context& ctx, const std::string& server, const std::string& device_id,
                               const keys::PrivateKey& key) {
  auto answer = network::send(ctx, {.url = signed_address(server, device_id, "", key)});
  if (!answer || answer->status != 200) return std::nullopt;
  return read_poll(answer->body);
}

// Stores the device key and the configuration: the pairing is whole.
core::Result<config::Config> complete(const std::string& server, const std::string& device_id,
                                      const keys::PrivateKey& key, const config::Approver& approver,
                                      const std::string& relay_url, platform::CredentialStore& credentials) {
  OLINK_CHECK(keys::store(keys::kDeviceLabel, key, credentials));
  std::string folder;
  if (auto dir = config::default_folder()) {
    std::error_code ignored;
    std::filesystem::create_directories(*dir, ignored);
    folder = dir->string();
  }
  config::Config c;
  c.server = server;
  c.device_id = device_id;
  c.relay_url = relay_url;
  c.approver = approver;
  c.level = 1;
  c.folders = {folder};
  OLINK_CHECK(config::save(c));
  audit::log("paired", {{"device", device_id}});
  return c;
}

}  // namespace

core::Result<std::string> read_start(std::string_view body) {
  OLINK_TRY(parsed, core::parse_json(body));
  std::string device_id;
  core::ObjectReader reader(parsed);
  if (!reader.text("deviceId", device_id).ok()) return core::fail("the pairing answer is not valid: " + reader.error());
  return device_id;
}

std::optional<PollAnswer> read_poll(std::string_view body) {
  auto parsed = core::parse_json(body);
  if (!parsed) return std::nullopt;
  PollAnswer status;
  core::ObjectReader reader(*parsed);
  reader.text("status", status.status)
      .object("approver", [&](const nlohmann::json& v) { return config::read_approver(v, status.approver.emplace()); })
      .text("relayUrl", status.relay_url);
  if (!reader.ok()) return std::nullopt;
  return status;
}

core::Error code_error() { return {core::ErrorCode::kCode, "that code is wrong or has expired; start again in Orvane"}; }

std::string clean_code(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

std::string signed_address(std::string_view server, std::string_view device_id, std::string_view purpose,
                           const keys::PrivateKey& key) {
  std::string ts = std::to_string(now_ms());
  std::string message = std::string(device_id) + "." + ts;
  if (!purpose.empty()) message = std::string(purpose) + "." + message;
  return fmt::format("{}/api/link/pair/{}?ts={}&sig={}", server, device_id, ts, keys::sign(key, message));
}

core::Result<config::Config> pair(const core::Context& ctx, std::string_view server_text, std::string_view code_text,
                                  const std::function<void(const std::string&)>& show_phrase, Timings timings,
                                  platform::CredentialStore& credentials) {
  std::string server = without_trailing_slashes(server_text);
  std::string code = clean_code(code_text);
  if (code.size() != 6) return core::fail(code_error());
  // Stored only once the pairing is active: a wrong code must not replace the key of
  // a pairing that works.
  OLINK_TRY(key, keys::create());
  OLINK_TRY(device_id, start(ctx, server, code, key));

  auto deadline = std::chrono::steady_clock::now() + timings.deadline;
  std::optional<config::Approver> shown;  // the passkey the check words were shown for
  while (std::chrono::steady_clock::now() < deadline) {
    if (!ctx.sleep_for(timings.poll)) return core::fail(*ctx.err());
    auto status = poll(ctx, server, device_id, key);
    if (!status) continue;
    if (!shown && status->status != "waiting") {
      shown = status->approver.value_or(config::Approver{});
      show_phrase(phrase(keys::public_key_text(key), shown->credential_id, shown->key));
    } else if (shown && status->approver && !same_approver(*shown, *status->approver)) {
      return core::fail(kPasskeyChanged);
    }
    if (status->status == "active") return complete(server, device_id, key, *shown, status->relay_url, credentials);
  }
  return core::fail("pairing timed out; start again in Orvane");
}

core::Status unpair(platform::CredentialStore& credentials) {
  auto loaded = config::load();
  if (loaded && loaded->has_value()) {
    const config::Config& c = **loaded;
    if (auto key = keys::load(keys::kDeviceLabel, credentials)) {
      (void)network::send(core::Context::background(),
                          {.method = "DELETE",
                           .url = signed_address(c.server, c.device_id, "unpair", *key),
                           .timeout = 10s});
    }
    audit::log("unpaired", {{"device", c.device_id}});
  }
  return forget(credentials);
}

core::Status forget(platform::CredentialStore& credentials) {
  keys::remove(keys::kDeviceLabel, credentials);
  for (const auto& file : {config::dir() / "config.json", approval::state_path()}) {
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error) return core::fail(core::system_error(error.value(), "remove", file.string()));
  }
  return index::Index::remove();
}

}  // namespace olink::pairing
