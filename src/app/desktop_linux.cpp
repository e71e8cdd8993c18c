#include <ostream>

#include "app/build_settings.h"
#include "app/commands.h"
#include "app/modes.h"
#include "desktop/desktop.h"
#include "install/install.h"

namespace olink::app {
namespace {

desktop::Options desktop_options() {
  desktop::Options options{
      .version = kVersion, .server = default_server(), .update_url = kUpdateURL, .release_key = kReleaseKey};
  options.installed_exe = install::places().exe.string();
  options.install = [] { return install::install(kVersion); };
  return options;
}

}  // namespace

int desktop_mode(Io io) {
  auto status = desktop::run(desktop_options());
  if (!status) {
    io.err << "Error: " << status.error().text << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace olink::app
