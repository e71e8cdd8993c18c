// The installation's Windows half: the Run value and the installed-apps entry under the
// current user as the login entry and the record, a start-menu shortcut, copies ended by
// taskkill, and the restart and the folder's removal once this process has ended.
#include <windows.h>

#include <cerrno>

#include "core/files.h"
#include "core/system_windows.h"
#include "install/detail.h"
#include "install/install.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/shortcut.h"

namespace olink::install {
namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;

constexpr char kRunValue[] = "Orvane Link";

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// The image name taskkill knows the installed copies by ("Orvane Link.exe").
std::string image_name(const Places& at) { return at.exe.filename().string(); }

}  // namespace

const char kNoInstallFolder[] = "%localappdata% is not defined";

bool same_path(const std::string& a, const std::string& b) {
  std::wstring wide_a = core::to_wide(a), wide_b = core::to_wide(b);
  return CompareStringOrdinal(wide_a.c_str(), -1, wide_b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Windows refuses to replace the file of a running copy by itself.
core::Status replace_installed(const std::string& self, const Places& at) { return copy_exe(self, at.exe.string()); }

bool write_registration(const Places& at, std::string_view version) {
  (void)registry::set_text(at.run_key, kRunValue, quoted(at.exe));
  // The first value makes the entry: without it there is no record to write into.
  if (!registry::set_text(at.uninstall_key, "DisplayName", "Orvane Link")) return false;
  (void)registry::set_text(at.uninstall_key, "DisplayVersion", version);
  (void)registry::set_text(at.uninstall_key, "Publisher", kPublisher);
  (void)registry::set_text(at.uninstall_key, "DisplayIcon", at.exe.string());
  (void)registry::set_text(at.uninstall_key, "InstallLocation", at.dir.string());
  (void)registry::set_text(at.uninstall_key, "UninstallString", uninstall_command(at));
  (void)registry::set_number(at.uninstall_key, "EstimatedSize", static_cast<std::uint32_t>(size_kib(at.exe)));
  (void)registry::set_number(at.uninstall_key, "NoModify", 1);
  (void)registry::set_number(at.uninstall_key, "NoRepair", 1);
  return true;
}

void refresh_record(std::string_view version, const Places& at) {
  (void)registry::update_text(at.uninstall_key, "DisplayVersion", version);
  (void)registry::update_text(at.uninstall_key, "Publisher", kPublisher);
}

std::optional<bool> start_menu_noted(const Places& at) {
  if (!registry::exists(registry::Root::current_user, at.uninstall_key)) return std::nullopt;
  auto noted = registry::number(registry::Root::current_user, at.uninstall_key, "StartMenu");
  return noted && *noted == 1u;
}

void note_start_menu_made(const Places& at) { (void)registry::set_number(at.uninstall_key, "StartMenu", 1); }

std::string installed_version(const Places& at) {
  auto version = registry::text(registry::Root::current_user, at.uninstall_key, "DisplayVersion");
  return version && *version ? **version : "";
}

// By image name, so that a copy that was started from elsewhere and then replaced ends
// too; never this process.
void stop_installed(const Places& at) {
  (void)platform::run_process({.argv = {"taskkill", "/f", "/im", image_name(at), "/fi",
                                        "PID ne " + std::to_string(GetCurrentProcessId())},
                               .hidden = true});
}

core::Status copy_exe(const std::string& from, const std::string& to) {
  platform::Fd in(CreateFileW(core::to_wide(from).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.valid()) return core::fail(core::windows_error(GetLastError(), "open", from));
  const std::string temp = to + ".new";
  const std::wstring wide_temp = core::to_wide(temp);
  platform::Fd out(CreateFileW(wide_temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) return core::fail(core::windows_error(GetLastError(), "open", temp));
  auto copied = platform::copy_contents(in.get(), from, out.get(), temp);
  if (!copied) {
    (void)out.close(temp);
    DeleteFileW(wide_temp.c_str());
    return copied;
  }
  OLINK_CHECK(out.close(temp));
  if (!MoveFileExW(wide_temp.c_str(), core::to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return core::fail(core::windows_error(GetLastError(), "rename", temp + " " + to));
  }
  return {};
}

core::Status add_start_menu(const Places& at) {
  if (at.menu_entry.empty()) return core::fail("no APPDATA folder");
  auto made = core::make_private_dir(at.menu_entry.parent_path());
  if (made) {
    made = platform::make_shortcut(at.menu_entry,
                                   {.target = at.exe, .working_dir = at.dir, .icon = at.exe, .icon_index = 0});
  }
  if (!made) return core::fail("start menu shortcut: " + made.error().text);
  return {};
}

core::Status restart_into(const std::string& exe) { return platform::start_after_exit({exe}); }

void remove_entries(const Places& at) {
  std::error_code ignored;
  fs::remove(at.menu_entry, ignored);
  (void)registry::remove_value(at.run_key, kRunValue);
}

core::Status remove_record(const Places& at) {
  auto removed = registry::remove_key(at.uninstall_key);
  if (!removed && removed.error().sys != ENOENT) return removed;
  return {};
}

// The clean-up removes only the install folder, which is the configuration folder too.
bool expected_folders(const Places& at) { return !at.dir.empty() && at.dir.filename() == "Orvane Link"; }

// This process holds its own executable in the folder until it has ended, so the
// removal waits for that.
core::Status remove_after_exit(const Places& at) {
  stop_installed(at);
  return platform::run_after_exit("rmdir /s /q " + quoted(at.dir));
}

}  // namespace olink::install
