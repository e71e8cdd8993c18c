#pragma once
// Self-updates for the sandbox: a release key made once and kept in the state file, and
// the one version published with it, served as the signed manifest the updater checks
// and the executable's bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "keys/keys.h"

namespace olink::devservice {

inline constexpr std::string_view kManifestPath = "/link/latest.json";
inline constexpr std::string_view kDownloadPrefix = "/link/download/";

struct Release {
  std::string version;
  std::string published;  // the day it was published, 2026-12-15
  std::string bytes;      // the executable
  std::string sha256;     // of the bytes, lower-case hexadecimal
};

class Releases {
 public:
  // Starts with a fresh key; adopt() replaces it with the saved one.
  Releases();
  // The key of a saved seed (standard base64); false, keeping the current key, when it
  // is not one.
  bool adopt(std::string_view seed);
  // The seed to save, standard base64.
  std::string seed() const;
  // The public key the program is built with (ReleaseKey): 44 characters of base64.
  std::string public_key() const;

  // Publishes `file` as `version`, replacing the earlier release. Fails with "no
  // version" or the file's read error.
  core::Status publish(std::string version, const std::filesystem::path& file);
  const std::optional<Release>& current() const { return current_; }
  // The download's path for the current release.
  std::string download_path() const;
  // The signed envelope for the current release, its download under `base`.
  std::string envelope(std::string_view base) const;

 private:
  keys::PrivateKey key_;
  std::optional<Release> current_;
};

}  // namespace olink::devservice
