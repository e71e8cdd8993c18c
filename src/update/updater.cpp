// Checking, downloading, swapping and the schedule.
#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>

#include "core/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "update/files.h"
#include "update/update.h"

namespace olink::update {
namespace {

using namespace std::chrono_literals;

constexpr char kDownloadName[] = "update.download";

core::Error answered(int status) { return {core::ErrorCode::kFailed, fmt::format("update server answered {}", status)}; }
core::Error mismatch() { return {core::ErrorCode::kFailed, "the downloaded update does not match the signed manifest"}; }

std::string download_path(const std::string& exe) { return platform::join(platform::parent(exe), kDownloadName); }

// SHA-256 of the bytes fed to it, in lower-case hexadecimal.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void feed(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), sum, &size);
    std::string out;
    for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", sum[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Fetches `file` into `path` (created owner-only, truncated), checking its size and digest.
core::Status fetch_into(const core::Context& ctx, const network::Request& request, const File& file,
                        const std::string& path) {
  OLINK_TRY(out, files::create_download(path));
  Digest digest;
  std::int64_t copied = 0;
  auto status = network::fetch(ctx, request, static_cast<std::size_t>(file.size) + 1, [&](std::string_view bytes) {
    digest.feed(bytes);
    copied += static_cast<std::int64_t>(bytes.size());
    return platform::write_all(out.get(), bytes, path);
  });
  if (!status) return core::fail(status.error());
  if (*status != 200) return core::fail(answered(*status));
  // On disk before the swap renames it into the program's place: a power cut after an
  // update must not leave an empty executable.
  OLINK_CHECK(files::sync(out, path));
  OLINK_CHECK(out.close(path));
  if (copied != file.size || digest.hex() != core::lower(file.sha256)) return core::fail(mismatch());
  return {};
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Digest digest;
  digest.feed(bytes);
  return digest.hex();
}

core::Status swap(const std::string& exe, const std::string& download) {
  const std::string old = old_path(exe);
  files::remove(old);
  OLINK_CHECK(files::move(exe, old));
  if (auto placed = files::move(download, exe); !placed) {
    (void)files::move(old, exe);
    return placed;
  }
  return {};
}

void cleanup(const std::string& exe) {
  files::remove(old_path(exe));
  files::remove(download_path(exe));
}

core::Result<std::optional<std::pair<Manifest, File>>> Updater::check(const core::Context& ctx) {
  std::string envelope;
  auto status = network::fetch(ctx, {.url = o_.url, .timeout = o_.timeout, .look_up = o_.look_up}, kMaxEnvelope,
                               [&envelope](std::string_view bytes) -> core::Status {
                                 envelope += bytes;
                                 return {};
                               });
  if (!status) return core::fail(status.error());
  if (*status != 200) return core::fail(answered(*status));
  OLINK_TRY(manifest, parse(envelope, o_.key));
  auto file = manifest.files.find(platform_key());
  if (file == manifest.files.end() || !newer(manifest.version, o_.version)) return std::nullopt;
  File chosen = file->second;
  return std::pair{std::move(manifest), std::move(chosen)};
}

core::Result<std::string> Updater::download(const core::Context& ctx, const File& file) {
  if (file.size < 1 || file.size > kMaxDownload) return core::fail("the update has an unexpected size");
  const std::string path = download_path(o_.exe);
  auto fetched = fetch_into(ctx, {.url = file.url, .timeout = o_.timeout, .look_up = o_.look_up}, file, path);
  if (!fetched) {
    files::remove(path);
    return core::fail(fetched.error());
  }
  return path;
}

Outcome Updater::install(const core::Context& ctx, const std::function<bool()>& ready, std::chrono::milliseconds poll,
                         const std::function<void(const std::string& version)>& found) {
  std::unique_lock<std::mutex> held(mu_, std::try_to_lock);
  if (!held.owns_lock()) return {.status = core::fail(busy_error())};
  auto checked = check(ctx);
  if (!checked) return {.status = core::fail(checked.error())};
  if (!*checked) return {};
  const auto& [manifest, file] = **checked;
  if (found) found(manifest.version);
  while (ready && !ready()) {
    if (!ctx.sleep_for(poll)) return {.status = core::fail(*ctx.err())};
  }
  auto downloaded = download(ctx, file);
  if (!downloaded) return {.status = core::fail(downloaded.error())};
  if (core::Status swapped = update::swap(o_.exe, *downloaded); !swapped) {
    files::remove(*downloaded);
    return {.status = std::move(swapped)};
  }
  say("Updated to " + manifest.version + ".");
  return {.version = manifest.version, .status = o_.restart ? o_.restart(o_.exe) : core::Status()};
}

core::Status Updater::once(const core::Context& ctx) {
  auto outcome = install(ctx, o_.idle, 60s, nullptr);
  if (!outcome.status && outcome.status.error().is(busy_error())) return {};
  return outcome.status;
}

Outcome Updater::now(const core::Context& ctx, const std::function<bool()>& ready,
                     const std::function<void(const std::string& version)>& found) {
  return install(ctx, ready, 5s, found);
}

void Updater::run(const core::Context& ctx) {
  if (o_.key.size() != 32 || o_.url.empty() || o_.exe.empty()) return;
  if (!ctx.sleep_for(2min)) return;
  for (;;) {
    if (auto done = once(ctx); !done && !ctx.done()) say("Update check failed: " + done.error().text);
    if (!ctx.sleep_for(6h)) return;
  }
}

void Updater::say(const std::string& line) const {
  if (o_.log) o_.log(line);
}

}  // namespace olink::update
