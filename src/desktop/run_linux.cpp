#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "desktop/desk.h"
#include "desktop/desktop.h"
#include "desktop/gtk_shell.h"
#include "desktop/notes.h"

namespace olink::desktop {
namespace {

constexpr char kAppId[] = "com.brask.orvane.link";

// What the application's signals reach, made when the primary instance starts.
struct Running {
  const Options& options;
  const strings::Table& t;
  std::unique_ptr<GtkShell> shell;
  std::unique_ptr<Desk> desk;
  bool started = false;
  bool show_at_start = false;
};

void on_startup(GApplication* app, gpointer data) {
  auto& running = *static_cast<Running*>(data);
  // Hidden windows alone would not keep a GTK application alive.
  g_application_hold(app);
  running.shell = std::make_unique<GtkShell>(GTK_APPLICATION(app), running.t);
  running.desk = std::make_unique<Desk>(running.options, running.t, *running.shell, desktop_notes());
  auto* desk = running.desk.get();
  running.shell->build([desk](const std::string& name, const nlohmann::json& data) { desk->page_event(name, data); },
                       [desk](const MenuItem& item) { desk->choose(item); },
                       [desk](const std::string& name) { desk->orb_event(name); });
  running.show_at_start = running.desk->start();
}

// The first activation is this instance's own start; later ones come from a second
// launch, which ends at once after handing over.
void on_activate(GApplication*, gpointer data) {
  auto& running = *static_cast<Running*>(data);
  bool first = !std::exchange(running.started, true);
  if (!first || running.show_at_start) running.shell->show();
}

void on_shutdown(GApplication*, gpointer data) {
  auto& running = *static_cast<Running*>(data);
  running.desk.reset();  // stops the service and waits for its tasks
}

}  // namespace

core::Status run(const Options& options) {
  if (options.install) {
    if (auto started = options.install(); started && *started) return {};
  }
  if (!gtk_init_check(nullptr, nullptr)) return core::fail("cannot open the display");
  strings::Table t = strings::load_strings();
  Running running{.options = options, .t = t};
  GtkApplication* app = gtk_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), &running);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &running);
  g_signal_connect(app, "shutdown", G_CALLBACK(on_shutdown), &running);
  int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  running.desk.reset();
  g_object_unref(app);
  running.shell.reset();
  if (status != 0) return core::fail("the desktop application ended with status " + std::to_string(status));
  return {};
}

}  // namespace olink::desktop
