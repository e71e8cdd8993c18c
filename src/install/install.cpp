// Installing, refreshing, the menu entry and uninstalling: the steps every system takes.
#include "install/install.h"

#include <thread>

#include "audit/audit.h"
#include "bridge/bridge.h"
#include "core/files.h"
#include "install/detail.h"
#include "pairing/pairing.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace olink::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kCopyTries = 20;
constexpr auto kCopyPause = 250ms;

void note_start_menu(const Places& at, const core::Status& made) {
  if (!made) {
    audit::log("install", {{"error", made.error().text}});
    return;
  }
  note_start_menu_made(at);
}

core::Status copy_into_place(const std::string& self, std::string_view version, const Places& at) {
  auto copied = replace_installed(self, at);
  if (copied || installed_version(at) == version) return copied;
  stop_installed(at);
  for (int i = 0; i < kCopyTries && !copied; ++i) {
    std::this_thread::sleep_for(kCopyPause);
    copied = replace_installed(self, at);
  }
  return copied;
}

}  // namespace

std::uintmax_t size_kib(const fs::path& exe) {
  std::error_code error;
  auto size = fs::file_size(exe, error);
  return error ? 0 : size / 1024;
}

std::string uninstall_command(const Places& at) { return "\"" + at.exe.string() + "\" uninstall"; }

bool is_installed_copy(const std::string& self, const Places& at) {
  if (at.exe.empty()) return false;
  // Both through their links: a home reached through a link (/home → /var/home) still
  // names the same file.
  auto real = [](const std::string& path) {
    auto resolved = platform::resolve(path);
    return platform::clean(resolved ? *resolved : path);
  };
  return same_path(real(self), real(at.exe.string()));
}

core::Result<bool> install(std::string_view version, const Places& at) {
  OLINK_TRY(self, platform::executable_path());
  if (is_installed_copy(self, at)) {
    refresh_record(version, at);
    (void)bridge::register_host(at.exe.string());
    std::thread([at] { start_menu_once(at); }).detach();
    return false;
  }
  return install_from(self, version, at);
}

core::Result<bool> install_from(const std::string& self, std::string_view version, const Places& at) {
  if (is_installed_copy(self, at)) {
    refresh(version, at);
    return false;
  }
  if (at.dir.empty()) return core::fail(kNoInstallFolder);
  OLINK_CHECK(core::make_private_dir(at.dir));
  if (copy_into_place(self, version, at)) register_installation(at, version);
  OLINK_CHECK(platform::start_detached({at.exe.string()}));
  return true;
}

void refresh(std::string_view version, const Places& at) {
  refresh_record(version, at);
  (void)bridge::register_host(at.exe.string());
  start_menu_once(at);
}

void register_installation(const Places& at, std::string_view version) {
  if (write_registration(at, version)) note_start_menu(at, add_start_menu(at));
}

void start_menu_once(const Places& at) {
  auto noted = start_menu_noted(at);
  if (noted && !*noted) note_start_menu(at, add_start_menu(at));
}

core::Status uninstall(const Places& at) {
  (void)pairing::unpair();
  bridge::unregister_host(at.exe.string());
  remove_entries(at);
  OLINK_CHECK(remove_record(at));
  if (!expected_folders(at)) return core::fail("unexpected install folder");
  return remove_after_exit(at);
}

}  // namespace olink::install
