#pragma once
// Installing per user without an installer: the program copies itself into a fixed
// folder, starts at login, appears in the applications menu, keeps a record of the
// installation, and removes all of it on uninstall.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace olink::install {

inline constexpr char kPublisher[] = "BRASK S.R.L.";
// How long other copies get to end after the termination request.
inline constexpr std::chrono::milliseconds kStopGrace{3000};

// Where an installation lives for the current user. Linux keeps its record and login
// entry in files; Windows keeps them in the current user's registry keys, and leaves
// `record`, `autostart` and `icon` empty.
struct Places {
  std::filesystem::path dir;         // $XDG_DATA_HOME/orvane-link; %LOCALAPPDATA%\Orvane Link
  std::filesystem::path exe;         // dir/orvane-link; dir\Orvane Link.exe
  std::filesystem::path record;      // dir/install.json: version, publisher, size, menu note
  std::filesystem::path autostart;   // $XDG_CONFIG_HOME/autostart/orvane-link.desktop
  // $XDG_DATA_HOME/applications/orvane-link.desktop; the start-menu shortcut
  // %APPDATA%\Microsoft\Windows\Start Menu\Programs\Orvane Link.lnk
  std::filesystem::path menu_entry;
  std::filesystem::path icon;        // $XDG_DATA_HOME/icons/hicolor/scalable/apps/orvane-link.svg
  std::filesystem::path config;      // the configuration folder, removed on uninstall
  std::string run_key;               // Windows: the login value's key (Run) under the current user
  std::string uninstall_key;         // Windows: the installed-apps entry, the record there
};

// The places from the environment; empty paths when there is no home folder.
Places places();

// Makes sure the installed copy is the one running. Running as the installed copy:
// refreshes the record's version and publisher and the browsers' host registration,
// and makes the menu entry in the background while the record does not note it;
// gives false. Running from elsewhere: copies this executable into place (ending an
// older running copy), registers it and starts it detached; gives true, and the
// caller must exit.
core::Result<bool> install(std::string_view version, const Places& at = places());
// The same for the executable `self` (tests install a program of their own).
core::Result<bool> install_from(const std::string& self, std::string_view version, const Places& at);
// Whether `self` is the installed executable.
bool is_installed_copy(const std::string& self, const Places& at);
// The refresh of the installed copy, the menu entry made before it returns.
void refresh(std::string_view version, const Places& at = places());

// The record's version; empty when nothing is installed.
std::string installed_version(const Places& at);
// Ends the other running copies of the installed executable.
void stop_installed(const Places& at);
// Copies through `to`.new and a rename, so a running executable is never written in place.
core::Status copy_exe(const std::string& from, const std::string& to);
// Writes the login entry, the record and the browsers' host registration, then the menu entry.
void register_installation(const Places& at, std::string_view version);
// Makes the menu entry when the record does not note it yet.
void start_menu_once(const Places& at);
// Makes the menu entry (and its icon); fails with "start menu shortcut: <reason>".
core::Status add_start_menu(const Places& at);
// Starts `exe` once this process has ended; the caller then ends the program.
core::Status restart_into(const std::string& exe);

// Unpairs, removes the registrations and the record, then ends the other copies and
// has the install and configuration folders removed once this process has ended.
// Fails with the record's removal error, "unexpected install folder" (and removes no
// folder), or the failure to start the clean-up.
core::Status uninstall(const Places& at = places());

}  // namespace olink::install
