// The installation's places the Windows way: the local application data folder, the
// start menu of the roaming profile, and the current user's registry keys.
#include "core/files.h"
#include "core/system_windows.h"
#include "install/install.h"
#include "platform/folders.h"

namespace olink::install {

Places places() {
  Places p;
  if (auto local = platform::data_home()) {
    p.dir = *local / "Orvane Link";
    p.exe = p.dir / "Orvane Link.exe";
  }
  if (std::string roaming = core::environment(L"APPDATA"); !roaming.empty()) {
    p.menu_entry = core::utf8_path(roaming) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Orvane Link.lnk";
  }
  p.config = platform::config_dir();
  p.run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  p.uninstall_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneLink";
  return p;
}

}  // namespace olink::install
