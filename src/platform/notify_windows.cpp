// Windows has no service manager that waits to be told: the program runs in the
// person's session, started at login.

#include "platform/notify.h"

namespace olink::platform {

bool notify_service_manager(std::string_view) { return false; }

bool service_manager_listens() { return false; }

}  // namespace olink::platform
