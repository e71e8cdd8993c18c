#pragma once
// Connections to D-Bus message buses through GIO, each one its caller's own.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "core/error.h"

namespace olink::platform {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GOwned = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// A new connection to the bus at `address`, or to `bus`'s own when `address` is empty.
// The error's text is the bus library's message.
core::Result<GOwned<GDBusConnection>> connect_bus(const std::string& address, GBusType bus);

// The message of `error`, which is freed.
std::string take_message(GError* error);

}  // namespace olink::platform
