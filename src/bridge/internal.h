#pragma once
// What the bridge's files share.

#include <string>
#include <string_view>

#include "core/error.h"

namespace olink::bridge::detail {

// Starts the first browser that can be started, Edge first only when `remembered` is
// "edge", with a new window on an empty page titled Orvane; reaped in the background.
// Fails with "neither Chrome nor Edge is installed".
core::Status launch_browser(std::string_view remembered);

// Marks a descriptor close-on-exec, so that browsers and commands started later do not
// keep the bridge's sockets open.
void close_on_exec(int fd);

}  // namespace olink::bridge::detail
