// install and uninstall: the per-user installation from a terminal.
#include <ostream>

#include "app/build_settings.h"
#include "app/commands.h"
#include "app/help.h"
#include "install/install.h"
#include "platform/process.h"

namespace olink::app {

core::Status install_program(Io io) {
  const install::Places at = install::places();
  OLINK_TRY(self, platform::executable_path());
  if (install::is_installed_copy(self, at)) {
    install::refresh(kVersion, at);
    io.out << "Orvane Link " << kVersion << " is installed at " << at.exe.string() << std::endl;
    return {};
  }
  OLINK_CHECK(install::install_from(self, kVersion, at));
  io.out << "Installed Orvane Link " << kVersion << " at " << at.exe.string() << " and started it." << std::endl;
  return {};
}

core::Status install_command(const Args& args, Io io) {
  if (args.empty()) return install_program(io);
  if (args.size() != 1 || args[0] != "--service") return core::fail(usage_error("install"));
  return install_service(io);
}

core::Status uninstall_command(const Args&, Io) {
  // The service manager would start the removed executable again.
  OLINK_CHECK(remove_service());
  return install::uninstall();
}

}  // namespace olink::app
