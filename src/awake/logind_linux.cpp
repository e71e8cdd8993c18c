// The inhibitor lock: logind keeps the computer awake for as long as the descriptor
// it hands out stays open anywhere, so holding is keeping it and releasing is closing it.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <memory>

#include "awake/awake.h"
#include "platform/bus_linux.h"

namespace olink::awake {
namespace {

constexpr int kCallTimeoutMs = 5000;

using platform::GOwned;

core::Error bus_error(GError* error) {
  return {core::ErrorCode::kFailed, "cannot keep the computer awake: " + platform::take_message(error)};
}

core::Result<GOwned<GDBusConnection>> connect(const std::string& bus_address) {
  auto connection = platform::connect_bus(bus_address, G_BUS_TYPE_SYSTEM);
  if (!connection) return core::fail("cannot keep the computer awake: " + connection.error().text);
  return connection;
}

// Takes the lock; gives its descriptor, ours to close.
core::Result<int> inhibit(const std::string& bus_address) {
  auto connection = connect(bus_address);
  if (!connection) return core::fail(connection.error());
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  platform::GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      connection->get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "sleep", "Orvane Link", "The assistant is working", "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error));
  GOwned<GUnixFDList> owned_fds(fds);
  g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
  if (!reply) return core::fail(bus_error(error));
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  if (!fds) return core::fail("cannot keep the computer awake: logind sent no lock");
  int fd = g_unix_fd_list_get(fds, index, &error);  // a duplicate: the list closes its own
  if (fd < 0) return core::fail(bus_error(error));
  return fd;
}

class LogindHolder : public Holder {
 public:
  explicit LogindHolder(std::string bus_address) : bus_address_(std::move(bus_address)) {}
  ~LogindHolder() override { release(); }

  core::Status hold() override {
    if (fd_ >= 0) return {};
    auto fd = inhibit(bus_address_);
    if (!fd) return core::fail(fd.error());
    fd_ = *fd;
    return {};
  }

  void release() override {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string bus_address_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<Holder> logind_holder(std::string bus_address) {
  return std::make_unique<LogindHolder>(std::move(bus_address));
}

std::unique_ptr<Holder> system_holder() { return logind_holder(); }

}  // namespace olink::awake
