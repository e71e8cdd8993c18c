#pragma once
// What the bridge's files share.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "core/error.h"
#include "platform/files.h"

namespace olink::bridge::detail {

// Starts the first browser that can be started, Edge first only when `remembered` is
// "edge", with a new window on an empty page titled Orvane; reaped in the background.
// Fails with "neither Chrome nor Edge is installed".
core::Status launch_browser(std::string_view remembered);

// Keeps a socket from being inherited, so that browsers and commands started later do
// not keep the bridge's sockets open.
void close_on_exec(Socket socket);
// Writes all of `bytes` to a socket whose reads run on another thread. False when the
// peer is gone or stops taking bytes for `stall`.
bool send_all(Socket socket, std::string_view bytes, std::chrono::milliseconds stall);
// Ends both directions, so that a read waiting on the socket elsewhere ends.
void shut_down(Socket socket);
// A connection to a loopback port, made within `timeout`; not valid when none was.
Link connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);
// A listener on a loopback port the system chose, and that port; not valid when none
// could be made. For the tests' side of a connection.
Link listen_loopback(std::uint16_t& port);
// The next connection to `listener`; not valid on an error.
Link accept_one(Socket listener);
// Waits up to `timeout` for bytes and reads what there is into `buffer`: how many, 0 at
// the end of the stream or on an error, none when nothing came.
std::optional<std::size_t> receive(Socket socket, std::span<char> buffer, std::chrono::milliseconds timeout);

// A message with the 4-byte little-endian length before it, as the browser reads them.
std::string frame(std::string_view message);
std::uint32_t frame_length(const std::array<unsigned char, 4>& header);

// Copies both ways between the browser and the program until the first direction
// ends; that one's result is the relay's. Closes the connection, not the browser's ends.
core::Status relay(Link connection, platform::Native input, platform::Native output);

}  // namespace olink::bridge::detail
