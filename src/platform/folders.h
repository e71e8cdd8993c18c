#pragma once
// Where the program keeps its files, as the system names the places.

#include <filesystem>
#include <string>

#include "core/error.h"

namespace olink::platform {

// The person's home folder as the system reports it ($HOME; USERPROFILE, else the
// shell's profile folder), links not resolved.
core::Result<std::filesystem::path> home_dir();
// The configuration folder: config.json, approvals.json, device.key, orb.json. On
// Windows LOCALAPPDATA joined with "Orvane Link", a relative name when it is unset.
std::filesystem::path config_dir();
// The data folder in the home folder: audit.log, bridge.json, the index, the trash.
core::Result<std::filesystem::path> data_dir();
// Where per-user programs and their menu entries go: $XDG_DATA_HOME (when absolute),
// else ~/.local/share; fails when there is no home folder either. On Windows the local
// application data folder (LOCALAPPDATA, else the shell's).
core::Result<std::filesystem::path> data_home();
// The folder allowed at pairing.
core::Result<std::filesystem::path> default_folder();
// The system's name as the service knows it: "linux", "windows".
std::string os_name();

}  // namespace olink::platform
