#pragma once
// `run` as a systemd user service: the unit file, installing and removing it.

#include <filesystem>
#include <string>

#include "app/commands.h"

namespace olink::app {

inline constexpr char kUnitName[] = "orvane-link.service";

// $XDG_CONFIG_HOME/systemd/user/orvane-link.service (~/.config when XDG_CONFIG_HOME is unset).
std::filesystem::path service_unit_path();

// The unit that runs `<executable> run`: Type=notify, restarted after a crash but not
// after a clean stop (status 0) or a stop a person must act on (status 1: revoked,
// not paired, no device key).
std::string service_unit(const std::string& executable);

// install --service: writes the unit for the running executable and enables it through
// `systemctl --user` when a user manager answers, else prints the commands to run.
core::Status install_command(const Args& args, Io io);

// Disables and stops the service when a user manager answers, then removes the unit.
// Succeeds when there is no unit; fails only when the file stays.
core::Status remove_service_unit();

}  // namespace olink::app
