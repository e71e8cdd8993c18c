#pragma once
// The start modes besides the commands, each system's own.

#include "app/app.h"

namespace olink::app {

// The browser extension's host: standard input and output carry only its framed
// messages. Gives the exit status.
int host_mode();
// Without arguments: the desktop application. Gives the exit status.
int desktop_mode(Io io);

}  // namespace olink::app
