#pragma once
// A tray host of the test's own on a private bus: a StatusNotifierWatcher that notes
// the tray icons that register, and reads their exported menus.

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace olink::e2e {

// One row of an exported menu, its depth counting submenus.
struct TrayRow {
  int depth = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
  bool radio = false;
  bool checked = false;
  bool submenu = false;
};

class TrayHost {
 public:
  explicit TrayHost(const std::string& bus_address);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool up() const { return owned_; }
  // The icons registered so far, as "<bus name><object path>".
  std::vector<std::string> items() const;
  // The menu of a registered icon, top to bottom; none when it cannot be read.
  std::optional<std::vector<TrayRow>> menu(const std::string& item) const;

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool owned_ = false;
  mutable std::mutex mu_;
  std::vector<std::string> items_;
  std::thread thread_;
};

}  // namespace olink::e2e
