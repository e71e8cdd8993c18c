#pragma once
// `run` as a systemd user service: the unit file (Linux only).

#include <filesystem>
#include <string>


namespace olink::app {

inline constexpr char kUnitName[] = "orvane-link.service";

// $XDG_CONFIG_HOME/systemd/user/orvane-link.service (~/.config when XDG_CONFIG_HOME is unset).
std::filesystem::path service_unit_path();

// The unit that runs `<executable> run`: Type=notify, restarted after a crash but not
// after a clean stop (status 0) or a stop a person must act on (status 1: revoked,
// not paired, no device key).
std::string service_unit(const std::string& executable);

}  // namespace olink::app
