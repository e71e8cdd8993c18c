#pragma once
// What the desktop needs from the window system: the main window and its page, the
// orb, the tray, dialogs. Every method may be called from any thread; the shell
// does the work on its one UI thread, and answers (dialog buttons, a chosen folder)
// arrive there too.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/tray_menu.h"

namespace olink::desktop {

// A question with two buttons: `yes` first, `no` the default.
struct Question {
  std::string title;
  std::string message;
  std::string yes;
  std::string no;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void show() = 0;  // shows the main window and gives it focus
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // Sends a named event with its data to the main window's page.
  virtual void send(const std::string& event, const nlohmann::json& data) = 0;
  virtual void set_menu(std::vector<MenuItem> menu) = 0;
  virtual void ask(Question question, std::function<void(bool yes)> answered) = 0;
  virtual void warn(const std::string& title, const std::string& message) = 0;
  // The person picks one folder (new ones may be made); nothing is called when the
  // picker is cancelled or fails.
  virtual void choose_folder(const std::string& title, std::function<void(const std::string& path)> chosen) = 0;
  // The orb: shown without taking the focus, hidden, and sent a named event with its
  // data, as the main window's page is.
  virtual void show_orb() = 0;
  virtual void hide_orb() = 0;
  virtual void send_orb(const std::string& event, const nlohmann::json& data) = 0;
  // Opens a file, or an address in the browser, with the desktop's default
  // application, without waiting.
  virtual void open_file(const std::filesystem::path& path) = 0;
  virtual void open_url(const std::string& url) = 0;
  virtual void quit() = 0;
};

}  // namespace olink::desktop
