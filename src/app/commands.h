#pragma once
// The command-line commands.

#include <string>
#include <vector>

#include "app/app.h"
#include "core/error.h"

namespace olink::app {

using Args = std::vector<std::string>;

core::Status status_command(const Args& args, Io io);
core::Status level_command(const Args& args, Io io);
core::Status folders_command(const Args& args, Io io);

}  // namespace olink::app
