// The commands this system offers for running and opening things. Arguments are quoted
// by the system's rules when the command line is built, so no name or address is ever
// parsed by a shell.

#include "tools/detail.h"

namespace olink::tools::detail {

std::vector<std::string> shell(std::string_view command) {
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command", std::string(command)};
}

std::vector<std::string> opener(std::string_view target) {
  return {"rundll32", "url.dll,FileProtocolHandler", std::string(target)};
}

// The empty title keeps start from taking a quoted name for the window's title.
std::vector<std::string> app_launcher(std::string_view name) { return {"cmd", "/c", "start", "", std::string(name)}; }

}  // namespace olink::tools::detail
