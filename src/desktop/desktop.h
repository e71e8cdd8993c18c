#pragma once
// The desktop application: the tray, the pairing window and the service in the
// background, for as long as the person keeps it running.

#include <functional>
#include <string>

#include "core/error.h"

namespace olink::desktop {

struct Options {
  std::string version;
  std::string server;       // the service's HTTPS origin
  std::string update_url;   // the signed update manifest; empty: no updates
  std::string release_key;  // the release key, 32 bytes in standard base64
  // Makes sure the installed copy is the one running: true when it started that copy
  // and this process must end. Failures are ignored. Skipped when empty.
  std::function<core::Result<bool>()> install;
  std::string installed_exe;  // what updates replace; empty: no updates
};

// Runs until the person quits; fails when the window system or the pages cannot be
// set up. Returns at once when the install step started the installed copy.
core::Status run(const Options& options);

}  // namespace olink::desktop
