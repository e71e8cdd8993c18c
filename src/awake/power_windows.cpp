#include <windows.h>

#include "awake/awake.h"
#include "awake/power_windows.h"

namespace olink::awake {

bool ac_online(bool queried, unsigned char ac_line_status) { return queried && ac_line_status == kAcOnline; }

bool on_mains(const std::filesystem::path&) {
  SYSTEM_POWER_STATUS status{};
  const bool queried = GetSystemPowerStatus(&status) != 0;
  return ac_online(queried, status.ACLineStatus);
}

}  // namespace olink::awake
