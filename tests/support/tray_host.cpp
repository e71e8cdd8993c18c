#include "tests/support/tray_host.h"

#include <algorithm>

namespace olink::e2e {
namespace {

constexpr char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

GDBusConnection* connect(const std::string& address) {
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
}

GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* args, const char* reply) {
  return g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, args,
                                     G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

std::string text_property(GVariant* properties, const char* key, const char* fallback = "") {
  const gchar* value = nullptr;
  if (g_variant_lookup(properties, key, "&s", &value)) return value;
  return fallback;
}

// A dbusmenu layout node (ia{sv}av): its children as rows, depth first.
void add_rows(GVariant* node, int depth, std::vector<TrayRow>& rows) {
  GVariant* children = g_variant_get_child_value(node, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* properties = g_variant_get_child_value(child, 1);
    gboolean visible = TRUE;
    g_variant_lookup(properties, "visible", "b", &visible);
    if (visible) {
      TrayRow row{.depth = depth, .label = text_property(properties, "label")};
      gboolean enabled = TRUE;
      g_variant_lookup(properties, "enabled", "b", &enabled);
      row.enabled = enabled;
      row.separator = text_property(properties, "type") == "separator";
      row.radio = text_property(properties, "toggle-type") == "radio";
      gint32 state = 0;
      g_variant_lookup(properties, "toggle-state", "i", &state);
      row.checked = state == 1;
      row.submenu = text_property(properties, "children-display") == "submenu";
      rows.push_back(row);
      add_rows(child, depth + 1, rows);
    }
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
}

}  // namespace

TrayHost::TrayHost(const std::string& bus_address) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // Calls to the watcher are served on this host's own loop and thread.
  g_main_context_push_thread_default(context_);
  bus_ = connect(bus_address);
  if (bus_) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{&TrayHost::on_call, &TrayHost::on_property, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(info);
    GVariant* owned = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), "(u)");
    if (owned) {
      guint32 result = 0;
      g_variant_get(owned, "(u)", &result);
      owned_ = result == 1;  // primary owner
      g_variant_unref(owned);
    }
  }
  g_main_context_pop_thread_default(context_);
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

TrayHost::~TrayHost() {
  g_main_loop_quit(loop_);
  g_main_context_wakeup(context_);
  thread_.join();
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void TrayHost::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto& host = *static_cast<TrayHost*>(self);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item names its object path, or its bus name with the usual path.
    std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
    std::lock_guard lock(host.mu_);
    // Items register again when the bus or their menu changes; one icon is one entry.
    if (std::find(host.items_.begin(), host.items_.end(), item) == host.items_.end()) host.items_.push_back(item);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayHost::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer self) {
  auto& host = *static_cast<TrayHost*>(self);
  std::string_view property = name;
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : host.items()) g_variant_builder_add(&list, "s", item.c_str());
  return g_variant_builder_end(&list);
}

std::vector<std::string> TrayHost::items() const {
  std::lock_guard lock(mu_);
  return items_;
}

std::optional<std::vector<TrayRow>> TrayHost::menu(const std::string& item) const {
  auto slash = item.find('/');
  if (slash == std::string::npos || !bus_) return std::nullopt;
  std::string name = item.substr(0, slash), path = item.substr(slash);
  GVariant* reply = call(bus_, name, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::string menu_path = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  GVariant* layout = call(bus_, name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (!layout) return std::nullopt;
  GVariant* root = g_variant_get_child_value(layout, 1);
  std::vector<TrayRow> rows;
  add_rows(root, 0, rows);
  g_variant_unref(root);
  g_variant_unref(layout);
  return rows;
}

}  // namespace olink::e2e
