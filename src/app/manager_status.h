#pragma once
// What `run` tells the service manager that started it (systemd, Type=notify); nothing
// at all outside one.

#include <string>

namespace olink::app {

// STATUS=: the link's latest line, then the level and the allowed folders as
// config.json has them now.
void notify_status(const std::string& line);
// READY=1, at each connection; the manager heeds the first.
void notify_ready();
// STOPPING=1, once `run` is on its way out.
void notify_stopping();

}  // namespace olink::app
