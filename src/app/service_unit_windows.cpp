// Windows has no user service: install's Run value starts the program at login.
#include "app/commands.h"

namespace olink::app {

core::Status install_service(Io) {
  return core::fail("install --service needs systemd: on Windows, install alone starts Orvane Link at login");
}

core::Status remove_service() { return {}; }

}  // namespace olink::app
