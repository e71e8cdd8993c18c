#pragma once
// What the bridge's files share.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace olink::bridge::detail {

// Starts the first browser that can be started, Edge first only when `remembered` is
// "edge", with a new window on an empty page titled Orvane; reaped in the background.
// Fails with "neither Chrome nor Edge is installed".
core::Status launch_browser(std::string_view remembered);

#ifdef _WIN32
using Socket = std::uintptr_t;  // a SOCKET
#else
using Socket = int;  // a descriptor
#endif

// Keeps a socket from being inherited, so that browsers and commands started later do
// not keep the bridge's sockets open.
void close_on_exec(Socket socket);
// Writes all of `bytes` to a socket whose reads run on another thread. False when the
// peer is gone or stops taking bytes for `stall`.
bool send_all(Socket socket, std::string_view bytes, std::chrono::milliseconds stall);
// Ends both directions, so that a read waiting on the socket elsewhere ends.
void shut_down(Socket socket);

}  // namespace olink::bridge::detail
