#include <windows.h>
#include <knownfolders.h>

#include "core/files.h"
#include "core/system_windows.h"
#include "platform/folders.h"
#include "platform/known_folder_windows.h"
#include "platform/paths.h"
#include "platform/wide_windows.h"

namespace olink::platform {

namespace fs = std::filesystem;

namespace {

constexpr char kFolderName[] = "Orvane Link";

// A variable naming a folder, else the shell's known folder.
std::string folder_of(const wchar_t* variable, const GUID& known) {
  std::string value = core::environment(variable);
  if (!value.empty()) return value;
  return known_folder(known);
}

}  // namespace

core::Result<fs::path> home_dir() {
  std::string home = folder_of(L"USERPROFILE", FOLDERID_Profile);
  if (home.empty()) return core::fail("%userprofile% is not defined");
  return core::utf8_path(home);
}

fs::path config_dir() {
  // Taken as it is: an unset LOCALAPPDATA gives the relative name.
  return core::utf8_path(join(core::environment(L"LOCALAPPDATA"), kFolderName));
}

core::Result<fs::path> data_home() {
  std::string local = folder_of(L"LOCALAPPDATA", FOLDERID_LocalAppData);
  if (local.empty()) return core::fail("%localappdata% is not defined");
  return core::utf8_path(local);
}

std::string os_name() { return "windows"; }

}  // namespace olink::platform
