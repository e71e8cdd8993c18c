#pragma once
// What the installation's parts share. The shared steps (install.cpp) run the same on
// every system; each system's half (install_linux.cpp, install_windows.cpp) keeps the
// record, the login and menu entries, the copy and the clean-up its own way.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "install/install.h"

namespace olink::install {

// Linux: the desktop entry that starts the installed executable, for login or for the menu.
std::string desktop_entry(const Places& at, bool login);
// Linux: the icon, as SVG.
std::string icon_svg();

// The executable's size in KiB, 0 when it cannot be read.
std::uintmax_t size_kib(const std::filesystem::path& exe);
// The command that uninstalls: the installed executable quoted, then "uninstall".
std::string uninstall_command(const Places& at);

// Each system's half.

// The failure of installing when the environment names no folder for it.
extern const char kNoInstallFolder[];
// Whether two cleaned paths name the same file under the system's rules.
bool same_path(const std::string& a, const std::string& b);
// Replaces the installed executable with `self`; fails while a copy runs it.
core::Status replace_installed(const std::string& self, const Places& at);
// Writes the login entry and the record (and on Linux the browsers' host
// registration); false when the record could not be made, and then nothing more is.
bool write_registration(const Places& at, std::string_view version);
// Rewrites the version and the publisher of an existing record; nothing without one.
void refresh_record(std::string_view version, const Places& at);
// Whether the record notes the menu entry as made; none when there is no record.
std::optional<bool> start_menu_noted(const Places& at);
// Notes in the record that the menu entry was made.
void note_start_menu_made(const Places& at);
// Removes the login and menu entries; best effort.
void remove_entries(const Places& at);
// Removes the record; one that is not there is fine.
core::Status remove_record(const Places& at);
// Whether the folders uninstalling removes carry the program's own names.
bool expected_folders(const Places& at);
// Has the other copies ended and the folders removed once this process has ended.
core::Status remove_after_exit(const Places& at);

}  // namespace olink::install
