#pragma once
// The desktop's notifications through its notification server (the
// org.freedesktop.Notifications service on the session bus).

#include <memory>
#include <string>

#include "presence/presence.h"

namespace olink::desktop {

// Notifications on the bus at `bus_address` (the session bus when empty). start() fails
// when no notification server answers there.
std::shared_ptr<presence::Notifier> desktop_notes(std::string bus_address = {});

}  // namespace olink::desktop
