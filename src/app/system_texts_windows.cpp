// Windows' places and facilities: the profile's folders as %VARIABLE%s, the current
// user's Run key and Start menu, the Credential Manager; no manual page.
#include "app/system_texts.h"

namespace olink::app {
namespace {

constexpr SystemTexts kTexts{
    .allowed_folder = "%USERPROFILE%\\Orvane",
    .run_manager = "",
    .install_synopsis = "install",
    .install_summary = "Install for this user: start at login and from the Start menu",
    .install_details =
        "Copies this executable to %LOCALAPPDATA%\\Orvane Link\\Orvane Link.exe, adds the value\n"
        "\"Orvane Link\" under HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run that\n"
        "starts it at login, the Start menu shortcut and the entry in the installed apps, and\n"
        "starts the installed copy; an older copy that runs is ended first. Run from the\n"
        "installed copy, it refreshes them and registers it as the browsers' host.",
    .uninstall_details =
        "Unpairs (the device key leaves the Credential Manager), removes the browsers' host\n"
        "registration, the Start menu shortcut, the Run value and the installed-apps entry, then\n"
        "ends the running copies and deletes %LOCALAPPDATA%\\Orvane Link, the configuration with\n"
        "it. The activity log (%USERPROFILE%\\.orvane\\audit.log) stays.",
    // The desktop application is not in this build yet: no word of it.
    .without_command = "",
    .see_also = "",
    .key_in_file = "The Credential Manager did not take the device key, so it is kept in the plain file ",
};

}  // namespace

const SystemTexts& system_texts() { return kTexts; }

}  // namespace olink::app
