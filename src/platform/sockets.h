#pragma once
// What the program asks of the system for its network connections, beyond Asio.

#include <cstdint>

namespace olink::platform {

// While `hold` is true, the system sends the connection's data only in full segments;
// set back to false, it sends what waits at once. For writing several messages as
// one segment on a connection that otherwise sends each write without delay. Nothing
// where the system has no such setting (Windows).
void hold_segments(std::uintptr_t socket, bool hold);

}  // namespace olink::platform
