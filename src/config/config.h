#pragma once
// config.json: the pairing, the trusted passkeys, the level and the allowed folders.
// The file is the single source of truth: every reader loads it anew.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace olink::config {

// A public key in JSON Web Key form, texts exactly as received.
struct Key {
  std::string kty, crv, x, y, n, e;
};

// A trusted passkey.
struct Approver {
  std::string credential_id;
  Key key;
  std::string rp_id;
  std::string origin;
};

struct Config {
  std::string server;
  std::string device_id;
  std::string relay_url;
  Approver approver;
  std::vector<Approver> approvers;  // further passkeys, in the order added
  int level = 1;                    // 1 Files, 2 Apps, 3 Full control
  std::vector<std::string> folders;

  // The primary approver followed by the further ones; never empty.
  std::vector<Approver> trusted() const;
};

// "Files", "Apps", "Full control" for 1, 2, 3.
std::string_view level_name(int level);

// The configuration folder ($XDG_CONFIG_HOME/orvane-link); not created here.
std::filesystem::path dir();
// The default allowed folder, "Orvane" in the home folder; not created here. Fails
// only when the home folder is unknown.
core::Result<std::filesystem::path> default_folder();

// None when config.json does not exist (not paired); the read or parse error when
// it cannot be read ("config.json: …" for a wrong type). A level outside 1..3 reads
// as 1.
core::Result<std::optional<Config>> load();
// Writes config.json whole, replacing the old file in one step (through a symbolic
// link to its target); the system's error otherwise, the old file left as it was.
core::Status save(const Config& config);

// Each loads config.json afresh, changes one field and saves it. All fail with
// not_paired_error() when there is no readable configuration, and with save()'s
// errors.
// kLevelRangeError for a level outside 1..3.
core::Status set_level(int level);
// Adds the absolute form of `path`; "<path> is not a folder", or "a whole drive cannot
// be allowed; choose a folder" for a root. A folder already listed changes nothing.
core::Status add_folder(const std::string& path);
// Removes the absolute form of `path`; a folder not listed changes nothing.
core::Status remove_folder(const std::string& path);

// The file's text for a record: two-space indentation, keys in field order.
std::string to_text(const Config& config);
// The record from the file's text; the parse error otherwise.
core::Result<Config> from_text(std::string_view text);

// Key and approver as JSON, keys in field order, empty key fields left out.
nlohmann::ordered_json key_json(const Key& key);
nlohmann::ordered_json approver_json(const Approver& approver);
// Reads them strictly; false on a wrong type.
bool read_key(const nlohmann::json& value, Key& out);
bool read_approver(const nlohmann::json& value, Approver& out);

inline constexpr char kLevelRangeError[] = "the level is 1 (Files), 2 (Apps) or 3 (Full control)";

// ErrNotPaired: "this computer is not paired".
core::Error not_paired_error();

}  // namespace olink::config
