#pragma once
// Telling the service manager that started this process how it is doing (the
// datagram protocol behind systemd's Type=notify services).

#include <string_view>

namespace olink::platform {

// Sends `state` ("READY=1", "STATUS=…", newline-separated assignments) to the socket
// named by NOTIFY_SOCKET: a path, or an abstract name written with a leading '@'.
// False when no manager listens (NOTIFY_SOCKET unset) or the datagram could not be sent;
// callers need not care, since outside a manager nothing is expected.
// Never blocks: a datagram the manager has no room for is dropped.
bool notify_service_manager(std::string_view state);
// True when a service manager asked to be told (NOTIFY_SOCKET names a socket).
bool service_manager_listens();

}  // namespace olink::platform
