#include "desktop/gtk_shell.h"

#include <glib/gstdio.h>

#include "core/files.h"
#include "desktop/orb_window.h"
#include "platform/process.h"

namespace olink::desktop {
namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 580;
constexpr GdkRGBA kBackground{245 / 255.0, 245 / 255.0, 247 / 255.0, 1.0};  // #F5F5F7, the page's light background
constexpr char kIconName[] = "orvane-link";
constexpr char kTrayIcon[] = "icons/orvane-link-64.png";

template <class Fn>
void connect(gpointer object, const char* signal, Fn fn) {
  auto* held = new Fn(std::move(fn));
  g_signal_connect_data(
      object, signal, G_CALLBACK(+[](gpointer, gpointer data) { (*static_cast<Fn*>(data))(); }), held,
      [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
}

// The tray icon as a file of this run's own, named by its full path: the tray's host
// reads it from there. (A theme folder of our own would be crisper at small sizes, but
// the tray library's fallback icon misreads such a folder's search path.)
std::string tray_icon_file() {
  auto file = embedded_files().find(kTrayIcon);
  if (file == embedded_files().end()) return kIconName;
  auto dir = std::filesystem::path(g_get_user_runtime_dir()) / "orvane-link";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto path = dir / "tray.png";
  if (!core::write_private_file(path, file->second)) return kIconName;
  return path.string();
}

GtkWidget* menu_row(const MenuItem& item, GSList** radios) {
  switch (item.kind) {
    case ItemKind::kSeparator:
      return gtk_separator_menu_item_new();
    case ItemKind::kRadio: {
      GtkWidget* row = gtk_radio_menu_item_new_with_label(*radios, item.label.c_str());
      *radios = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(row));
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(row), item.checked);
      return row;
    }
    default: {
      GtkWidget* row = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(row, item.kind != ItemKind::kDisabled);
      return row;
    }
  }
}

// The top-level row that opens the window ("Open Orvane Link" or "Connect this computer…").
GtkWidget* row_opening_window(GtkWidget* rendered, const std::vector<MenuItem>& items) {
  GList* rows = gtk_container_get_children(GTK_CONTAINER(rendered));
  GtkWidget* found = nullptr;
  GList* row = rows;
  for (const auto& item : items) {
    if (!row) break;
    if (item.action == Action::kOpen || item.action == Action::kPair) {
      found = GTK_WIDGET(row->data);
      break;
    }
    row = row->next;
  }
  g_list_free(rows);
  return found;
}

}  // namespace

// A job on its way to the UI thread. GLib hands it over with locks of its own, which
// the race checker cannot see (GLib is not instrumented); the flag makes the hand-over
// visible to it and costs nothing.
struct Posted {
  explicit Posted(std::function<void()> fn) : job(std::move(fn)) { handed.store(true, std::memory_order_release); }
  std::function<void()> job;
  std::atomic<bool> handed{false};
};

void post(std::function<void()> job) {
  // Always queued, even on the UI thread: a menu row's action rebuilds the menu, which
  // must not destroy the row while its handler runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        if (posted->handed.load(std::memory_order_acquire)) posted->job();
        return G_SOURCE_REMOVE;
      },
      new Posted(std::move(job)), [](gpointer data) { delete static_cast<Posted*>(data); });
}

GtkShell::GtkShell(GtkApplication* app, const strings::Table& t) : app_(app), t_(t) {}

GtkShell::~GtkShell() {
  if (tray_) g_object_unref(tray_);
}

void GtkShell::build(PageEvent on_page, Chosen on_item, OrbEvent on_orb) {
  on_page_ = std::move(on_page);
  on_item_ = std::move(on_item);
  build_window();
  build_tray();
  orb_ = std::make_unique<OrbWindow>(OrbWindowOptions{
      .title = strings::lookup(t_, "app"),
      .on_page = [on_orb = std::move(on_orb)](const std::string& name, const nlohmann::json&) { on_orb(name); },
  });
}

void GtkShell::build_window() {
  window_ = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window_), strings::lookup(t_, "app").c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
  gtk_widget_set_size_request(window_, kWidth, kHeight);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_icon_name(GTK_WINDOW(window_), kIconName);
  // Closing hides: the window lives as long as the application.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->hide();
                     return TRUE;
                   }),
                   this);
  web_ = page_view("index.html", [this](const std::string& name, const nlohmann::json& data) { on_page_(name, data); });
  webkit_web_view_set_background_color(web_, &kBackground);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_));
  gtk_widget_show(GTK_WIDGET(web_));
}

void GtkShell::build_tray() {
  tray_ = app_indicator_new("orvane-link", tray_icon_file().c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(tray_, strings::lookup(t_, "app").c_str());
  app_indicator_set_status(tray_, APP_INDICATOR_STATUS_ACTIVE);
  tray_menu_ = gtk_menu_new();
  app_indicator_set_menu(tray_, GTK_MENU(tray_menu_));
}

void GtkShell::show() {
  post([this] {
    visible_ = true;
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  });
}

void GtkShell::hide() {
  post([this] {
    visible_ = false;
    gtk_widget_hide(window_);
  });
}

void GtkShell::send(const std::string& event, const nlohmann::json& data) {
  post([this, script = page_receive_script(event, data)] {
    webkit_web_view_evaluate_javascript(web_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

void GtkShell::render(GtkWidget* menu, const std::vector<MenuItem>& items) {
  GSList* radios = nullptr;
  for (const auto& item : items) {
    GtkWidget* row = menu_row(item, &radios);
    if (item.kind == ItemKind::kSubmenu) {
      GtkWidget* submenu = gtk_menu_new();
      render(submenu, item.children);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(row), submenu);
    } else if (item.action != Action::kNone) {
      // Connected after the radio mark is set, so drawing it chooses nothing; a radio
      // item also fires when it loses its mark, which is no choice either.
      connect(row, "activate", [this, item, row] {
        if (item.kind == ItemKind::kRadio && !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(row))) return;
        on_item_(item);
      });
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), row);
  }
  gtk_widget_show_all(menu);
}

void GtkShell::set_menu(std::vector<MenuItem> menu) {
  post([this, menu = std::move(menu)] {
    // The same menu stays attached to the tray, its rows replaced: the tray exports
    // changes to one menu, and a menu swapped under it can be used after it is freed.
    app_indicator_set_secondary_activate_target(tray_, nullptr);
    gtk_container_foreach(GTK_CONTAINER(tray_menu_), [](GtkWidget* row, gpointer) { gtk_widget_destroy(row); }, nullptr);
    render(tray_menu_, menu);
    // The tray's click that hosts pass on (the middle one) opens the window.
    if (GtkWidget* opens = row_opening_window(tray_menu_, menu)) app_indicator_set_secondary_activate_target(tray_, opens);
  });
}

void GtkShell::ask(Question question, std::function<void(bool yes)> answered) {
  post([this, question = std::move(question), answered = std::move(answered)] {
    GtkWidget* dialog = gtk_message_dialog_new(visible_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), strings::lookup(t_, "app").c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.yes.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.no.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    auto* held = new std::function<void(bool)>(answered);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          gtk_widget_destroy(GTK_WIDGET(d));
          (*static_cast<std::function<void(bool)>*>(data))(response == GTK_RESPONSE_ACCEPT);
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

void GtkShell::warn(const std::string& title, const std::string& message) {
  post([this, title, message] {
    GtkWidget* dialog = gtk_message_dialog_new(visible_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

void GtkShell::choose_folder(const std::string& title, std::function<void(const std::string& path)> chosen) {
  post([this, title, chosen = std::move(chosen)] {
    // The native chooser: the desktop portal's when sandboxed, GTK's own otherwise.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), visible_ ? GTK_WINDOW(window_) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    auto* held = new std::function<void(const std::string&)>(chosen);
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          std::string path;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              path = name;
              g_free(name);
            }
          }
          if (!path.empty()) (*static_cast<std::function<void(const std::string&)>*>(data))(path);
          g_object_unref(dialog);
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<std::function<void(const std::string&)>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

// The orb is made with the other windows; events before that have nothing to reach.
void GtkShell::show_orb() {
  if (orb_) orb_->show();
}

void GtkShell::hide_orb() {
  if (orb_) orb_->hide();
}

void GtkShell::send_orb(const std::string& event, const nlohmann::json& data) {
  if (orb_) orb_->send(event, data);
}

void GtkShell::open_file(const std::filesystem::path& path) { open_url(path.string()); }

void GtkShell::open_url(const std::string& url) { (void)platform::start_detached({"xdg-open", url}); }

void GtkShell::quit() {
  post([this] { g_application_quit(G_APPLICATION(app_)); });
}

}  // namespace olink::desktop
