#pragma once
// What the installation's parts share.

#include <string>

#include "install/install.h"

namespace olink::install {

// The desktop entry that starts the installed executable: for login, or for the menu.
std::string desktop_entry(const Places& at, bool login);
// The icon, as SVG.
std::string icon_svg();

}  // namespace olink::install
