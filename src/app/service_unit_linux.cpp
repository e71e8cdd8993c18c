#include "app/service_unit.h"

#include <ostream>

#include "app/commands.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace olink::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program of ExecStart: quoted, with what systemd would expand escaped (no
// variables are expanded in the program's own path, specifiers are).
std::string exec_program(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%') quoted += c;  // %% stands for itself
    quoted += c;
  }
  return quoted + "\"";
}

// The link that `enable` makes, so the unit leaves no dangling link behind.
fs::path wants_link() { return service_unit_path().parent_path() / "default.target.wants" / kUnitName; }

// `systemctl --user <args>`; true when it ran and succeeded, with its error output.
std::pair<bool, std::string> systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), {"systemctl", "--user"});
  auto ran = platform::run_process({.argv = args, .timeout = 60s});
  if (!ran) return {false, ran.error().text};
  return {ran->exited && ran->exit_code == 0, ran->errors};
}

void print_manual_steps(std::ostream& out) {
  out << "No systemd user manager answered. Once one runs, start the service with:\n"
         "  systemctl --user daemon-reload\n"
         "  systemctl --user enable --now "
      << kUnitName << "\n";
}

}  // namespace

fs::path service_unit_path() { return platform::config_dir().parent_path() / "systemd" / "user" / kUnitName; }

std::string service_unit(const std::string& executable) {
  return "[Unit]\n"
         "Description=Orvane Link: the Orvane assistant's tool calls on this computer\n"
         "Documentation=man:orvane-link(1)\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         exec_program(executable) +
         " run\n"
         // Ready means connected, which may take long while the network is down.
         "TimeoutStartSec=infinity\n"
         // Status 1 is a revocation, no pairing or no device key: only a person can fix
         // those. Crashes end with a signal and are restarted.
         "Restart=on-failure\n"
         "RestartPreventExitStatus=1\n"
         "RestartSec=5s\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

core::Status install_service(Io io) {
  if (auto paired = paired_config(); !paired) return core::fail(paired.error());
  OLINK_TRY(executable, platform::executable_path());
  const fs::path unit = service_unit_path();
  if (auto written = core::write_private_file(unit, service_unit(executable)); !written) return written;
  io.out << "Wrote " << unit.string() << "\n";
  if (!systemctl({"daemon-reload"}).first) {
    print_manual_steps(io.out);
    return {};
  }
  // Not waiting for readiness: that comes only with the first connection.
  auto [enabled, errors] = systemctl({"enable", "--now", "--no-block", kUnitName});
  if (!enabled) return core::fail("systemctl --user enable " + std::string(kUnitName) + " failed: " + std::string(core::trim(errors)));
  io.out << "Enabled and started " << kUnitName << "; see it with: systemctl --user status orvane-link\n"
         << "To keep it running while you are logged out: loginctl enable-linger\n";
  return {};
}

core::Status remove_service() {
  const fs::path unit = service_unit_path();
  std::error_code error;
  if (!fs::exists(fs::symlink_status(unit, error))) return {};
  (void)systemctl({"disable", "--now", kUnitName});  // no manager: nothing runs it
  fs::remove(wants_link(), error);
  if (!fs::remove(unit, error) && error) return core::fail(core::system_error(error.value(), "remove", unit.string()));
  (void)systemctl({"daemon-reload"});
  return {};
}

}  // namespace olink::app
