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
core::Status uninstall_command(const Args& args, Io io);
// install without arguments: copies this executable into the per-user installation
// and starts it there, or refreshes the installation when run from it.
core::Status install_program(Io io);

// The paired configuration, or the hint to pair.
core::Result<config::Config> paired_config();
// Folders as the commands print them: joined with ", ".
std::string joined(const std::vector<std::string>& folders);

// ORVANE_SERVER when set, else the built-in address.
std::string default_server();

}  // namespace olink::app
