#pragma once
// Self-update: a signed manifest names the newest version per platform; a newer
// executable is downloaded, checked against the manifest and swapped in for the
// installed one while the assistant is idle, then the program restarts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "network/network.h"

namespace olink::update {

// ErrSignature: the envelope is not signed with the release key.
core::Error signature_error();
// ErrBusy: another check holds the updater.
core::Error busy_error();

// The manifest's key for this build's downloads: "linux-amd64" or "windows-amd64" on x86-64.
std::string platform_key();

struct File {
  std::string url;
  std::int64_t size = 0;
  std::string sha256;  // hexadecimal, either case
};

struct Manifest {
  std::string version;
  std::string published;  // carried, not used
  std::map<std::string, File> files;
};

// The verified manifest inside an envelope {"manifest": base64, "signature": base64}.
// Fails with "not an update manifest" (not an envelope), ErrSignature (bad base64, a
// key that is not 32 bytes, a signature that does not verify) or "the update manifest
// is malformed" (not a manifest, or no version).
core::Result<Manifest> parse(std::string_view envelope, std::string_view key);

// Whether `candidate` is strictly newer than `current`; false when either is not
// major.minor.patch (a leading "v" and a "-" suffix allowed), so "dev" never updates.
bool newer(std::string_view candidate, std::string_view current);

// SHA-256 of `bytes` in lower-case hexadecimal, as a manifest names a file's digest.
std::string sha256_hex(std::string_view bytes);

// The executable's path with ".old" before its extension (after its last separator).
std::string old_path(std::string_view exe);

// Moves `exe` to old_path() and `download` into its place; when the second move fails
// the old executable is put back. Nothing changes when the first move fails.
core::Status swap(const std::string& exe, const std::string& download);

// Deletes what an earlier update left beside `exe`: the old executable and
// update.download. Errors are ignored.
void cleanup(const std::string& exe);

// What a check that found an update ended with.
struct Outcome {
  std::string version;  // the version installed; empty when there was nothing newer
  core::Status status;  // the failure, or Restart's error
};

struct Options {
  std::string url;      // the signed manifest's address
  std::string key;      // the 32-byte Ed25519 release key, raw
  std::string version;  // the running version
  std::string exe;      // the installed executable, replaced by an update
  // True when replacing and restarting now would not disturb (scheduled checks).
  std::function<bool()> idle;
  // Starts the new executable at `exe` and ends this program.
  std::function<core::Status(const std::string& exe)> restart;
  std::function<void(const std::string& line)> log;  // may be empty
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};  // for each request
  network::LookUp look_up = network::system_look_up;
};

class Updater {
 public:
  explicit Updater(Options options) : o_(std::move(options)) {}

  // The schedule: a check 2 minutes after the start and every 6 hours after, until
  // `ctx` ends. Returns at once without a 32-byte key, an address or an executable.
  void run(const core::Context& ctx);
  // One scheduled check: an update waits for `idle`, polled every minute; ErrBusy is
  // no error.
  core::Status once(const core::Context& ctx);
  // A check the person asked for: an update waits for `ready`, polled every 5 seconds;
  // `found` hears of the new version first. ErrBusy when another check runs.
  Outcome now(const core::Context& ctx, const std::function<bool()>& ready,
              const std::function<void(const std::string& version)>& found);

  // The manifest and this platform's file when the manifest offers a newer version;
  // none without an error otherwise. Fails with "update server answered %d" for a
  // status other than 200, or parse()'s errors.
  core::Result<std::optional<std::pair<Manifest, File>>> check(const core::Context& ctx);
  // The verified download's path (update.download beside the executable). Fails with
  // "the update has an unexpected size" for a size outside 1 byte to 200 MiB, "update
  // server answered %d", a file error, or "the downloaded update does not match the
  // signed manifest"; nothing stays behind on failure.
  core::Result<std::string> download(const core::Context& ctx, const File& file);

 private:
  Outcome install(const core::Context& ctx, const std::function<bool()>& ready, std::chrono::milliseconds poll,
                  const std::function<void(const std::string& version)>& found);
  void say(const std::string& line) const;

  Options o_;
  std::mutex mu_;  // held for one check and install; never waited for
};

// The most an envelope may have, and a download.
inline constexpr std::size_t kMaxEnvelope = 65536;
inline constexpr std::int64_t kMaxDownload = 200LL * 1024 * 1024;

}  // namespace olink::update
