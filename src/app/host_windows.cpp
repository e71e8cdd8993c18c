#include <windows.h>

#include "app/modes.h"
#include "bridge/bridge.h"

namespace olink::app {

int host_mode() {
  auto dir = bridge::dir();
  if (!dir) return 1;
  return bridge::host(*dir, GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE)) ? 0 : 1;
}

}  // namespace olink::app
