#pragma once
// The shell on Linux: GTK 3 on one UI thread, the pages in WebKitGTK views served from
// the executable, the tray as a StatusNotifierItem.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>

#include "desktop/shell.h"
#include "strings/strings.h"

namespace olink::desktop {

// The pages and icons built into the executable, by name ("index.html", "icons/…").
const std::map<std::string, std::string_view>& embedded_files();

// Runs `job` on the UI thread, later, also when called there.
void post(std::function<void()> job);

class OrbWindow;

class GtkShell final : public Shell {
 public:
  using PageEvent = std::function<void(const std::string& name, const nlohmann::json& data)>;
  using Chosen = std::function<void(const MenuItem& item)>;
  using OrbEvent = std::function<void(const std::string& name)>;

  GtkShell(GtkApplication* app, const strings::Table& t);
  ~GtkShell() override;

  // On the UI thread, once the application started: makes the windows and the tray.
  void build(PageEvent on_page, Chosen on_item, OrbEvent on_orb);

  void show() override;
  void hide() override;
  bool visible() const override { return visible_; }
  void send(const std::string& event, const nlohmann::json& data) override;
  void set_menu(std::vector<MenuItem> menu) override;
  void ask(Question question, std::function<void(bool yes)> answered) override;
  void warn(const std::string& title, const std::string& message) override;
  void choose_folder(const std::string& title, std::function<void(const std::string& path)> chosen) override;
  void show_orb() override;
  void hide_orb() override;
  void send_orb(const std::string& event, const nlohmann::json& data) override;
  void open_file(const std::filesystem::path& path) override;
  void open_url(const std::string& url) override;
  void quit() override;

 private:
  void build_window();
  void build_tray();
  // Appends the items' rows to `menu`, submenus made anew.
  void render(GtkWidget* menu, const std::vector<MenuItem>& items);

  GtkApplication* app_;
  const strings::Table& t_;
  PageEvent on_page_;
  Chosen on_item_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_ = nullptr;
  AppIndicator* tray_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;  // set once; its rows are replaced at every rebuild
  std::unique_ptr<OrbWindow> orb_;
  std::atomic<bool> visible_{false};
};

// Serves the built-in pages under orvane:// and refuses every other address; the
// page's messages arrive as (name, data) through `on_event`.
WebKitWebView* page_view(const std::string& page, GtkShell::PageEvent on_event);

// The script that hands a page an event: window.orvane.receive(event, data).
std::string page_receive_script(const std::string& event, const nlohmann::json& data);

}  // namespace olink::desktop
