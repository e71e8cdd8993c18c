#pragma once
// The orb on GTK: a small frameless window above the others, never in the task bar and
// never taking the keyboard focus, exactly as large as the orb page's pill plus its
// shadow margin, placed by OrbPlacement and dragged by the person.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>

#include "desktop/gtk_shell.h"
#include "desktop/orb_place.h"

namespace olink::desktop {

struct OrbWindowOptions {
  std::string title;  // for assistive tools; the window shows no title bar
  // The page's events other than the window's own ("orb:size", "orb:drag"): "orb:ready"
  // and the buttons. Called on the UI thread.
  GtkShell::PageEvent on_page;
  std::filesystem::path spot_file = orb_spot_file();  // orb.json; nothing saved when empty
};

class OrbWindow {
 public:
  static constexpr int kSettleMs = 400;  // after the last move before it counts as placed

  // On the UI thread: makes the window, hidden, with its page loading.
  explicit OrbWindow(OrbWindowOptions options);
  ~OrbWindow();  // on the UI thread
  OrbWindow(const OrbWindow&) = delete;
  OrbWindow& operator=(const OrbWindow&) = delete;

  // From any thread. Shows the window without activating it; shown anew it starts as a
  // dot at the saved spot.
  void show();
  void hide();
  // From any thread: the event reaches the page's bridge, as GtkShell::send does.
  void send(const std::string& event, const nlohmann::json& data);

  // For tests, on the UI thread.
  GtkWindow* window() const;
  WebKitWebView* view() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // posted jobs hold it weakly
};

// The work areas of the window system's monitors and the primary one's, in GDK's
// logical pixels.
Screens gdk_screens(GdkDisplay* display);

}  // namespace olink::desktop
