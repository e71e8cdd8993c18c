// Linux's places and facilities: XDG folders, systemd, the keyring, the manual page.
#include "app/system_texts.h"

namespace olink::app {
namespace {

constexpr SystemTexts kTexts{
    .allowed_folder = "~/Orvane",
    .run_manager = " Under systemd (see\n"
                   "install --service) it reports when it is connected and keeps its status current.",
    .install_synopsis = "install [--service]",
    .install_summary = "Install for this user, or run 'run' as a systemd user service",
    .install_details =
        "Without --service: copies this executable to ~/.local/share/orvane-link, adds the login\n"
        "and menu entries and starts the installed copy (run from there, refreshes them).\n"
        "With --service: writes ~/.config/systemd/user/orvane-link.service for this executable\n"
        "and enables it with systemctl --user when a user manager answers; otherwise prints\n"
        "the commands to run. The service restarts after a crash, not after a clean stop or a\n"
        "revocation.",
    .uninstall_details =
        "Unpairs, removes the user service, the login and menu entries and the browsers' host\n"
        "registration, ends the installed copies and then deletes the install and configuration\n"
        "folders. The activity log (~/.orvane/audit.log) stays.",
    .without_command = " Without a command, starts the desktop application.",
    .see_also = "; see also orvane-link(1)",
    .key_in_file = "No keyring answered, so the device key is kept in the plain file ",
};

}  // namespace

const SystemTexts& system_texts() { return kTexts; }

}  // namespace olink::app
