// Host registration the Linux way: each browser reads host manifests from a
// NativeMessagingHosts folder in its own configuration folder.
#include <array>
#include <system_error>

#include "bridge/bridge.h"
#include "core/files.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace olink::bridge {
namespace {

namespace fs = std::filesystem;
using std::string_view_literals::operator""sv;

// Google Chrome, Chromium and Microsoft Edge, under $XDG_CONFIG_HOME.
constexpr std::array kBrowserFolders{"google-chrome"sv, "chromium"sv, "microsoft-edge"sv};
constexpr char kHostsFolder[] = "NativeMessagingHosts";

std::string manifest_name() { return std::string(kHostName) + ".json"; }

fs::path beside(const std::string& executable) { return fs::path(platform::parent(executable)) / manifest_name(); }

// The manifests the browsers read. XDG_CONFIG_HOME is where config_dir() has its folder.
std::vector<fs::path> browser_manifests() {
  std::vector<fs::path> out;
  const fs::path base = platform::config_dir().parent_path();
  if (base.empty()) return out;
  for (std::string_view browser : kBrowserFolders) out.push_back(base / browser / kHostsFolder / manifest_name());
  return out;
}

// Replaced in one step, readable by everyone: a browser may run as any user's helper.
core::Status write_readable(const fs::path& path, std::string_view bytes) {
  OLINK_CHECK(core::write_private_file(path, bytes));
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ec);
  if (ec) return core::fail(core::system_error(ec.value(), "chmod", path.string()));
  return {};
}

}  // namespace

core::Status register_host(const std::string& executable) {
  const std::string bytes = manifest(executable);
  // The file beside the executable is not what browsers here read: a read-only
  // installation folder must not keep the browsers' own manifests from being written.
  core::Status first = write_readable(beside(executable), bytes);
  for (const fs::path& path : browser_manifests()) {
    auto written = write_readable(path, bytes);
    if (first && !written) first = written;
  }
  if (browser_manifests().empty() && first) return core::fail("$HOME is not defined");
  return first;
}

void unregister_host(const std::string& executable) {
  std::error_code ignored;
  fs::remove(beside(executable), ignored);
  for (const fs::path& path : browser_manifests()) {
    fs::remove(path, ignored);
    // Only empty folders go: those the registration made for a browser never installed.
    fs::remove(path.parent_path(), ignored);
    fs::remove(path.parent_path().parent_path(), ignored);
  }
}

}  // namespace olink::bridge
