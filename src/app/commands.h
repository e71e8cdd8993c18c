#pragma once
// The command-line commands.

#include <string>
#include <vector>

#include "app/app.h"
#include "config/config.h"
#include "core/error.h"

namespace olink::app {

using Args = std::vector<std::string>;

core::Status status_command(const Args& args, Io io);
core::Status level_command(const Args& args, Io io);
core::Status folders_command(const Args& args, Io io);
core::Status run_command(const Args& args, Io io);
core::Status pair_command(const Args& args, Io io);
core::Status unpair_command(const Args& args, Io io);
core::Status install_command(const Args& args, Io io);
core::Status uninstall_command(const Args& args, Io io);
// install without arguments: copies this executable into the per-user installation
// and starts it there, or refreshes the installation when run from it.
core::Status install_program(Io io);
// install --service: has the system's service manager run `run` for this executable.
// Linux: writes the systemd user unit and enables it through `systemctl --user` when a
// user manager answers, else prints the commands to run.
core::Status install_service(Io io);
// Takes `run` away from the system's service manager. Linux: disables and stops the
// unit when a user manager answers, then removes it. Succeeds when there is nothing to
// remove; fails only when the unit file stays.
core::Status remove_service();

// The paired configuration, or the hint to pair.
core::Result<config::Config> paired_config();
// Folders as the commands print them: joined with ", ".
std::string joined(const std::vector<std::string>& folders);

// ORVANE_SERVER when set, else the built-in address.
std::string default_server();

}  // namespace olink::app
