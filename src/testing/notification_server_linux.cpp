#include "testing/notification_server.h"

#include "platform/bus_linux.h"
#include "platform/process.h"
#include "testing/testing.h"

namespace olink::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kPython[] = "/usr/bin/python3";  // Debian's, where python3-dbusmock installs

// Everything the mock received; none when it does not answer (yet).
std::optional<std::vector<NotificationServer::Call>> received(const std::string& address) {
  auto bus = platform::connect_bus(address, G_BUS_TYPE_SESSION);
  if (!bus) return std::nullopt;
  GError* error = nullptr;
  platform::GVariantPtr reply(g_dbus_connection_call_sync(
      bus->get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
      "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
  if (!reply) {
    (void)platform::take_message(error);
    return std::nullopt;
  }
  std::vector<NotificationServer::Call> calls;
  GVariantIter* items = nullptr;
  g_variant_get(reply.get(), "(a(tsav))", &items);
  guint64 when = 0;
  const gchar* method = nullptr;
  GVariantIter* args = nullptr;
  while (g_variant_iter_next(items, "(t&sav)", &when, &method, &args)) {
    NotificationServer::Call call{method, {}};
    GVariant* arg = nullptr;
    while (g_variant_iter_next(args, "v", &arg)) {
      gchar* text = g_variant_print(arg, false);
      call.args.emplace_back(text);
      g_free(text);
      g_variant_unref(arg);
    }
    g_variant_iter_free(args);
    calls.push_back(std::move(call));
  }
  g_variant_iter_free(items);
  return calls;
}

}  // namespace

void PrintTo(const NotificationServer::Call& call, std::ostream* out) {
  *out << call.method;
  for (const auto& arg : call.args) *out << " | " << arg;
}

std::optional<std::string> NotificationServer::missing() {
  auto probe = platform::run_process({.argv = {kPython, "-c", "import dbusmock"}, .timeout = 20s});
  if (probe && probe->exited && probe->exit_code == 0) return std::nullopt;
  return "python3-dbusmock is not installed";
}

NotificationServer::NotificationServer(const std::string& bus_address) : address_(bus_address) {
  auto child = platform::Child::start({.argv = {kPython, "-m", "dbusmock", "--template", "notification_daemon"},
                                       .env_changes = {{"DBUS_SESSION_BUS_ADDRESS", bus_address}}});
  if (!child) return;
  process_ = std::move(*child);
  up_ = eventually([&] { return received(address_).has_value(); }, 20s);
}

NotificationServer::~NotificationServer() = default;

std::string NotificationServer::output() const { return process_ ? process_->output() : "not started"; }

std::vector<NotificationServer::Call> NotificationServer::calls() const {
  std::vector<Call> notes;
  for (auto& call : received(address_).value_or(std::vector<Call>{})) {
    if (call.method == "Notify" || call.method == "CloseNotification") notes.push_back(std::move(call));
  }
  return notes;
}

}  // namespace olink::testing
