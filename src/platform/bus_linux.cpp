#include "platform/bus_linux.h"

namespace olink::platform {

std::string take_message(GError* error) {
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

core::Result<GOwned<GDBusConnection>> connect_bus(const std::string& address, GBusType bus) {
  GError* error = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> own(nullptr, g_free);
  const gchar* at = address.c_str();
  if (address.empty()) {
    own.reset(g_dbus_address_get_for_bus_sync(bus, nullptr, &error));
    if (!own) return core::fail(take_message(error));
    at = own.get();
  }
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(at, flags, nullptr, nullptr, &error);
  if (!connection) return core::fail(take_message(error));
  return GOwned<GDBusConnection>(connection);
}

}  // namespace olink::platform
