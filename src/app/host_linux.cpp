#include <signal.h>
#include <unistd.h>

#include "app/modes.h"
#include "bridge/bridge.h"

namespace olink::app {

int host_mode() {
  // A browser that closed its end makes a write fail, not the process die.
  ::signal(SIGPIPE, SIG_IGN);
  auto dir = bridge::dir();
  if (!dir) return 1;
  return bridge::host(*dir, STDIN_FILENO, STDOUT_FILENO) ? 0 : 1;
}

}  // namespace olink::app
