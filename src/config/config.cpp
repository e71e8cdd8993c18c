#include "config/config.h"
#include "config/reader.h"

#include <cerrno>

#include "core/decode.h"
#include "core/files.h"
#include "core/wire.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace olink::config {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

core::Error not_paired_error() { return {core::ErrorCode::kNotPaired, "this computer is not paired"}; }

std::vector<Approver> Config::trusted() const {
  std::vector<Approver> all{approver};
  all.insert(all.end(), approvers.begin(), approvers.end());
  return all;
}

std::string_view level_name(int level) {
  switch (level) {
    case 1: return "Files";
    case 2: return "Apps";
    case 3: return "Full control";
    default: return "";
  }
}

fs::path dir() { return platform::config_dir(); }

core::Result<fs::path> default_folder() { return platform::default_folder(); }

namespace {

fs::path file() { return dir() / "config.json"; }

void put_if_set(ordered_json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

// A stored level outside 1..3 counts as 1.
int normal_level(int level) { return level >= 1 && level <= 3 ? level : 1; }

}  // namespace

ordered_json key_json(const Key& key) {
  ordered_json out;
  out["kty"] = key.kty;
  put_if_set(out, "crv", key.crv);
  put_if_set(out, "x", key.x);
  put_if_set(out, "y", key.y);
  put_if_set(out, "n", key.n);
  put_if_set(out, "e", key.e);
  return out;
}

ordered_json approver_json(const Approver& approver) {
  ordered_json out;
  out["credentialId"] = approver.credential_id;
  out["key"] = key_json(approver.key);
  out["rpId"] = approver.rp_id;
  out["origin"] = approver.origin;
  return out;
}

bool read_key(const nlohmann::json& value, Key& out) {
  core::ObjectReader reader(value);
  reader.text("kty", out.kty).text("crv", out.crv).text("x", out.x).text("y", out.y).text("n", out.n).text("e", out.e);
  return reader.ok();
}

bool read_approver(const nlohmann::json& value, Approver& out) {
  core::ObjectReader reader(value);
  reader.text("credentialId", out.credential_id)
      .object("key", [&](const nlohmann::json& v) { return read_key(v, out.key); })
      .text("rpId", out.rp_id)
      .text("origin", out.origin);
  return reader.ok();
}

std::string to_text(const Config& config) {
  ordered_json out;
  out["server"] = config.server;
  out["deviceId"] = config.device_id;
  out["relayUrl"] = config.relay_url;
  out["approver"] = approver_json(config.approver);
  if (!config.approvers.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& a : config.approvers) list.push_back(approver_json(a));
    out["approvers"] = std::move(list);
  }
  out["level"] = config.level;
  out["folders"] = config.folders;
  return core::to_wire_indented(out);
}

core::Result<Config> from_text(std::string_view text) {
  OLINK_TRY(parsed, core::parse_json(text));
  Config config;
  config.level = 0;
  core::ObjectReader reader(parsed);
  reader.text("server", config.server)
      .text("deviceId", config.device_id)
      .text("relayUrl", config.relay_url)
      .object("approver", [&](const nlohmann::json& v) { return read_approver(v, config.approver); })
      .objects("approvers",
               [&](const nlohmann::json& v) {
                 Approver a;
                 if (!read_approver(v, a)) return false;
                 config.approvers.push_back(std::move(a));
                 return true;
               })
      .integer("level", config.level)
      .texts("folders", config.folders);
  if (!reader.ok()) return core::fail("config.json: " + reader.error());
  config.level = normal_level(config.level);
  return config;
}

core::Result<std::optional<Config>> load() {
  auto text = core::read_file(file());
  if (!text) {
    if (text.error().sys == ENOENT) return std::optional<Config>();
    return core::fail(text.error());
  }
  OLINK_TRY(config, from_text(*text));
  return std::optional<Config>(std::move(config));
}

core::Status save(const Config& config) { return core::write_private_file(file(), to_text(config)); }

bool Reader::settled(const Stamp& stamp) const {
  const core::Time now = now_ ? now_() : core::Clock::now();
  const std::chrono::nanoseconds latest(std::max(stamp.modified, stamp.changed));
  return now.time_since_epoch() - latest >= kSettle;
}

core::Result<std::optional<Config>> Reader::load() {
  auto before = stamp_of(file());
  // Missing or not to be looked at: the plain load tells which, as it always did.
  if (!before) return config::load();
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (stamp_ == before) return std::optional<Config>(config_);
  }
  auto loaded = config::load();
  if (!loaded || !loaded->has_value()) return loaded;
  // Kept only when the text read is the one the stamp describes.
  if (settled(*before) && stamp_of(before->path) == before) {
    std::lock_guard<std::mutex> guard(mu_);
    stamp_ = std::move(before);
    config_ = **loaded;
  }
  return loaded;
}

namespace {

// The paired configuration, or ErrNotPaired when there is none or it cannot be read.
core::Result<Config> load_paired() {
  auto loaded = load();
  if (!loaded || !loaded->has_value()) return core::fail(not_paired_error());
  return std::move(**loaded);
}

bool is_folder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(core::utf8_path(path), error);
}

}  // namespace

core::Status set_level(int level) {
  if (level < 1 || level > 3) return core::fail(kLevelRangeError);
  OLINK_TRY(config, load_paired());
  config.level = level;
  return save(config);
}

core::Status add_folder(const std::string& path) {
  OLINK_TRY(config, load_paired());
  OLINK_TRY(abs, platform::absolute(path));
  if (!is_folder(abs)) return core::fail(abs + " is not a folder");
  if (platform::parent(abs) == abs) return core::fail("a whole drive cannot be allowed; choose a folder");
  for (const auto& folder : config.folders) {
    if (folder == abs) return {};
  }
  config.folders.push_back(abs);
  return save(config);
}

core::Status remove_folder(const std::string& path) {
  OLINK_TRY(config, load_paired());
  OLINK_TRY(abs, platform::absolute(path));
  std::erase(config.folders, abs);
  return save(config);
}

}  // namespace olink::config
