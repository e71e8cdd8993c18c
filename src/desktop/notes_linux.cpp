#include <map>
#include <mutex>

#include "desktop/notes.h"
#include "platform/bus_linux.h"

namespace olink::desktop {
namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kApp[] = "Orvane Link";
constexpr char kIcon[] = "orvane-link";  // the installed icon's name, as the desktop entry's

class BusNotes final : public presence::Notifier {
 public:
  explicit BusNotes(std::string address) : address_(std::move(address)) {}

  core::Status start() override {
    std::lock_guard lock(mu_);
    auto connection = platform::connect_bus(address_, G_BUS_TYPE_SESSION);
    if (!connection) return core::fail("no notifications: " + connection.error().text);
    bus_ = std::move(*connection);
    // Asking the server who it is tells whether one runs at all.
    if (auto reply = call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)")); !reply) {
      bus_.reset();
      return core::fail("no notifications: " + reply.error().text);
    }
    return {};
  }

  // One at a time, so that a note replacing another knows the server's id for it.
  void send(const std::string& id, const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu_);
    if (!bus_) return;
    guint32 replaces = shown_.contains(id) ? shown_[id] : 0;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kIcon));
    const gchar* const no_actions[] = {nullptr};
    auto reply = call("Notify",
                      g_variant_new("(susss^as@a{sv}i)", kApp, replaces, kIcon, title.c_str(), body.c_str(), no_actions,
                                    g_variant_builder_end(&hints), -1),
                      G_VARIANT_TYPE("(u)"));
    if (!reply) return;  // a note that cannot be shown is not worth more than that
    guint32 shown = 0;
    g_variant_get(reply->get(), "(u)", &shown);
    shown_[id] = shown;
  }

  void withdraw(const std::string& id) override {
    std::lock_guard lock(mu_);
    auto it = shown_.find(id);
    if (!bus_ || it == shown_.end()) return;
    (void)call("CloseNotification", g_variant_new("(u)", it->second), nullptr);
    shown_.erase(it);
  }

  void stop() override {
    std::lock_guard lock(mu_);
    bus_.reset();
    shown_.clear();
  }

 private:
  core::Result<platform::GVariantPtr> call(const char* method, GVariant* args, const GVariantType* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_.get(), kService, kPath, kService, method, args, reply_type,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) return core::fail(platform::take_message(error));
    return platform::GVariantPtr(reply);
  }

  const std::string address_;
  std::mutex mu_;
  platform::GOwned<GDBusConnection> bus_;
  std::map<std::string, guint32> shown_;  // our id → the server's
};

}  // namespace

std::shared_ptr<presence::Notifier> desktop_notes(std::string bus_address) {
  return std::make_shared<BusNotes>(std::move(bus_address));
}

}  // namespace olink::desktop
