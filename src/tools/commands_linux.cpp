// The commands this system offers for running and opening things. The desktop's own
// launchers take the name or address as one argument, so no shell ever parses it.

#include "tools/detail.h"

namespace olink::tools::detail {

std::vector<std::string> shell(std::string_view command) { return {"/bin/sh", "-c", std::string(command)}; }

std::vector<std::string> opener(std::string_view target) { return {"xdg-open", std::string(target)}; }

std::vector<std::string> app_launcher(std::string_view name) { return {"gtk-launch", std::string(name)}; }

}  // namespace olink::tools::detail
