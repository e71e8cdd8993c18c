// The installation's Linux half: install.json as the record, desktop entries for login
// and the menu, copies that end by signal, and a clean-up by rm.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>

#include "bridge/bridge.h"
#include "core/files.h"
#include "core/wire.h"
#include "install/detail.h"
#include "install/install.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace olink::install {
namespace {

namespace fs = std::filesystem;
using Record = nlohmann::ordered_json;

std::optional<Record> read_record(const Places& at) {
  auto bytes = core::read_file(at.record);
  if (!bytes) return std::nullopt;
  Record r = Record::parse(*bytes, nullptr, false);
  if (r.is_discarded() || !r.is_object()) return std::nullopt;
  return r;
}

core::Status write_record(const Places& at, const Record& r) { return core::write_private_file(at.record, core::to_wire_indented(r)); }

Record new_record(const Places& at, std::string_view version) {
  Record r;
  r["name"] = "Orvane Link";
  r["version"] = version;
  r["publisher"] = kPublisher;
  r["icon"] = at.icon.string();
  r["location"] = at.dir.string();
  r["uninstall"] = uninstall_command(at);
  r["size"] = size_kib(at.exe);  // KiB
  return r;
}

core::Status write_file(const fs::path& path, std::string_view bytes) {
  OLINK_CHECK(core::write_private_file(path, bytes));
  // Desktop entries and icons are read by the desktop's own processes.
  std::error_code error;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  error);
  return {};
}

// The folder's last name must be the program's own before anything in it is removed.
bool expected_folder(const fs::path& dir) { return !dir.empty() && dir.filename() == "orvane-link"; }

}  // namespace

const char kNoInstallFolder[] = "$HOME is not defined";

bool same_path(const std::string& a, const std::string& b) { return a == b; }

// A running copy keeps its file: Linux would let it be replaced, but the copy would
// then go on running the older program.
core::Status replace_installed(const std::string& self, const Places& at) {
  if (!platform::processes_running(at.exe.string()).empty()) {
    return core::fail(core::system_error(ETXTBSY, "open", at.exe.string() + ".new"));
  }
  return copy_exe(self, at.exe.string());
}

bool write_registration(const Places& at, std::string_view version) {
  if (!at.autostart.empty()) (void)write_file(at.autostart, desktop_entry(at, true));
  if (!write_record(at, new_record(at, version))) return false;
  (void)bridge::register_host(at.exe.string());
  return true;
}

void refresh_record(std::string_view version, const Places& at) {
  auto r = read_record(at);
  if (!r) return;
  (*r)["version"] = version;
  (*r)["publisher"] = kPublisher;
  (void)write_record(at, *r);
}

std::optional<bool> start_menu_noted(const Places& at) {
  auto r = read_record(at);
  if (!r) return std::nullopt;
  auto note = r->find("startMenu");
  return note != r->end() && *note == 1;
}

void note_start_menu_made(const Places& at) {
  if (auto r = read_record(at)) {
    (*r)["startMenu"] = 1;
    (void)write_record(at, *r);
  }
}

std::string installed_version(const Places& at) {
  auto r = read_record(at);
  if (!r) return "";
  auto version = r->find("version");
  return version != r->end() && version->is_string() ? version->get<std::string>() : "";
}

void stop_installed(const Places& at) { platform::end_processes_running(at.exe.string(), kStopGrace); }

core::Status copy_exe(const std::string& from, const std::string& to) {
  platform::Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return core::fail(core::system_error(errno, "open", from));
  const std::string temp = to + ".new";
  platform::Fd out(::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  if (!out.valid()) return core::fail(core::system_error(errno, "open", temp));
  auto copied = platform::copy_contents(in.get(), from, out.get(), temp);
  if (copied && ::fsync(out.get()) != 0) copied = core::fail(core::system_error(errno, "write", temp));
  if (!copied) {
    (void)out.close(temp);
    ::unlink(temp.c_str());
    return copied;
  }
  OLINK_CHECK(out.close(temp));
  if (::rename(temp.c_str(), to.c_str()) != 0) return core::fail(core::system_error(errno, "rename", temp + " " + to));
  return {};
}

core::Status add_start_menu(const Places& at) {
  if (at.menu_entry.empty()) return core::fail("start menu shortcut: $HOME is not defined");
  for (auto [path, bytes] : {std::pair{at.icon, icon_svg()}, std::pair{at.menu_entry, desktop_entry(at, false)}}) {
    if (auto written = write_file(path, bytes); !written) return core::fail("start menu shortcut: " + written.error().text);
  }
  return {};
}

core::Status restart_into(const std::string& exe) { return platform::start_after_exit({exe}); }

void remove_entries(const Places& at) {
  std::error_code ignored;
  fs::remove(at.menu_entry, ignored);
  fs::remove(at.icon, ignored);
  fs::remove(at.autostart, ignored);
}

core::Status remove_record(const Places& at) {
  std::error_code error;
  if (!fs::remove(at.record, error) && error && error != std::errc::no_such_file_or_directory) {
    return core::fail(core::system_error(error.value(), "remove", at.record.string()));
  }
  return {};
}

bool expected_folders(const Places& at) { return expected_folder(at.dir) && expected_folder(at.config); }

core::Status remove_after_exit(const Places& at) {
  stop_installed(at);
  return platform::start_after_exit({"/bin/rm", "-rf", "--", at.dir.string(), at.config.string()});
}

}  // namespace olink::install
