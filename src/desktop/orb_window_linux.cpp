#include "desktop/orb_window.h"

namespace olink::desktop {
namespace {

constexpr char kPage[] = "orb.html";
constexpr char kRole[] = "orb";
constexpr GdkRGBA kClear{0, 0, 0, 0};

Area area_of(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

// Transparent around the pill only where a compositor blends the window with what lies
// below; without one the alpha would show as black, so the window keeps the theme's
// background and the pill sits on it.
void make_see_through(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  if (!rgba || !gdk_screen_is_composited(screen)) return;
  gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     cairo_paint(cr);
                     cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
                     return FALSE;  // the page draws on top
                   }),
                   nullptr);
}

GtkWidget* orb_toplevel(const std::string& title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_widget_set_name(window, kRole);
  gtk_window_set_role(w, kRole);
  gtk_window_set_title(w, title.c_str());
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, FALSE);
  gtk_widget_set_size_request(window, kOrbDot, kOrbDot);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  // The window the person types in keeps the keyboard.
  gtk_window_set_accept_focus(w, FALSE);
  gtk_window_set_focus_on_map(w, FALSE);
  make_see_through(window);
  return window;
}

Area window_bounds(GtkWindow* window) {
  Area bounds;
  gtk_window_get_position(window, &bounds.x, &bounds.y);
  gtk_window_get_size(window, &bounds.width, &bounds.height);
  return bounds;
}

}  // namespace

struct OrbWindow::State {
  explicit State(std::filesystem::path file) : placement(std::move(file)) {}
  ~State() {
    if (settle) g_source_remove(settle);
    if (window) gtk_widget_destroy(window);
  }

  void fit() {
    auto frame = placement.fit(gdk_screens(gtk_widget_get_display(window)));
    if (!frame) return;
    gtk_widget_set_size_request(window, frame->width, frame->height);
    gtk_window_resize(GTK_WINDOW(window), frame->width, frame->height);
    gtk_window_move(GTK_WINDOW(window), frame->x, frame->y);
  }

  void show() {
    if (placement.show()) fit();
    gtk_widget_show(window);
  }

  void hide() {
    placement.hide();
    gtk_widget_hide(window);
  }

  void page_event(const std::string& name, const nlohmann::json& data) {
    if (name == "orb:size") {
      if (placement.resize(orb_size_width(data))) fit();
    } else if (name == "orb:drag") {
      begin_drag();
    } else if (on_page) {
      on_page(name, data);
    }
  }

  // The page saw a press on the pill travel: the window system moves the window with
  // the pointer from here until the button is let go.
  void begin_drag() {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window)));
    if (!pointer) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
  }

  // Every move restarts the wait; only a window at rest counts.
  void moved() {
    if (settle) g_source_remove(settle);
    settle = g_timeout_add(kSettleMs, +[](gpointer data) -> gboolean {
      auto& self = *static_cast<State*>(data);
      self.settle = 0;
      if (self.placement.settled(window_bounds(GTK_WINDOW(self.window)))) self.fit();
      return G_SOURCE_REMOVE;
    }, this);
  }

  OrbPlacement placement;
  GtkShell::PageEvent on_page;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  guint settle = 0;
};

OrbWindow::OrbWindow(OrbWindowOptions options) : state_(std::make_shared<State>(std::move(options.spot_file))) {
  State& state = *state_;
  state.on_page = std::move(options.on_page);
  state.window = orb_toplevel(options.title);
  g_signal_connect(state.window, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer data) -> gboolean {
                     static_cast<State*>(data)->moved();
                     return FALSE;
                   }),
                   &state);
  std::weak_ptr<State> weak = state_;
  state.view = page_view(kPage, [weak](const std::string& name, const nlohmann::json& data) {
    if (auto state = weak.lock()) state->page_event(name, data);
  });
  webkit_web_view_set_background_color(state.view, &kClear);
  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
  gtk_widget_show(GTK_WIDGET(state.view));
}

OrbWindow::~OrbWindow() = default;

void OrbWindow::show() {
  post([weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) state->show();
  });
}

void OrbWindow::hide() {
  post([weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) state->hide();
  });
}

void OrbWindow::send(const std::string& event, const nlohmann::json& data) {
  post([weak = std::weak_ptr<State>(state_), script = page_receive_script(event, data)] {
    auto state = weak.lock();
    if (!state) return;
    webkit_web_view_evaluate_javascript(state->view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

GtkWindow* OrbWindow::window() const { return GTK_WINDOW(state_->window); }

WebKitWebView* OrbWindow::view() const { return state_->view; }

Screens gdk_screens(GdkDisplay* display) {
  Screens screens;
  GdkRectangle r;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
    screens.work_areas.push_back(area_of(r));
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) {
    gdk_monitor_get_workarea(primary, &r);
    screens.primary = area_of(r);
  }
  return screens;
}

}  // namespace olink::desktop
