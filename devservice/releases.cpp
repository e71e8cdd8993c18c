// The release key, the published version and its signed manifest.
#include "releases.h"

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/files.h"
#include "core/timetext.h"
#include "core/wire.h"
#include "update/update.h"

namespace olink::devservice {

Releases::Releases() {
  // Without a key the service cannot sign; the system's random source failing is fatal.
  auto key = keys::create();
  if (!key) throw std::runtime_error(key.error().text);
  key_ = *key;
}

bool Releases::adopt(std::string_view seed) {
  auto raw = core::base64_decode(seed);
  if (!raw || raw->size() != 32) return false;
  auto key = keys::from_seed(*raw);
  if (!key) return false;
  key_ = *key;
  return true;
}

std::string Releases::seed() const { return core::base64_encode(key_.seed()); }

std::string Releases::public_key() const { return core::base64_encode(key_.public_key()); }

core::Status Releases::publish(std::string version, const std::filesystem::path& file) {
  if (version.empty()) return core::fail("no version");
  OLINK_TRY(bytes, core::read_file(file));
  std::string sha256 = update::sha256_hex(bytes);
  current_ = Release{.version = std::move(version),
                     .published = core::utc_seconds(core::Clock::now()),
                     .bytes = std::move(bytes),
                     .sha256 = std::move(sha256)};
  return {};
}

std::string Releases::download_path() const {
  return current_ ? std::string(kDownloadPrefix) + current_->sha256 : std::string();
}

std::string Releases::envelope(std::string_view base) const {
  if (!current_) return "";
  nlohmann::ordered_json file;
  file["url"] = std::string(base) + download_path();
  file["size"] = current_->bytes.size();
  file["sha256"] = current_->sha256;
  nlohmann::ordered_json manifest;
  manifest["version"] = current_->version;
  manifest["published"] = current_->published;
  manifest["files"][update::platform_key()] = std::move(file);
  const std::string bytes = core::to_wire(manifest);
  // keys::sign gives base64url; the envelope carries standard base64.
  const std::string signature = *core::base64url_decode(keys::sign(key_, bytes));
  nlohmann::ordered_json envelope;
  envelope["manifest"] = core::base64_encode(bytes);
  envelope["signature"] = core::base64_encode(signature);
  return core::to_wire(envelope);
}

}  // namespace olink::devservice
