#pragma once
// The application's state and actions, apart from the window system: the pairing
// window's view, the tray menu's contents, pairing, the service, the presence and its
// orb, the update check.
// The shell calls in from its UI thread; the work that blocks runs on threads of its own.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/reader.h"
#include "core/context.h"
#include "desktop/desktop.h"
#include "desktop/shell.h"
#include "desktop/view.h"
#include "pairing/pairing.h"
#include "presence/presence.h"
#include "presence/screen_control.h"
#include "screen/screen.h"
#include "service/service.h"
#include "strings/strings.h"
#include "update/update.h"

namespace olink::desktop {

// Shortened by tests only.
struct Tunables {
  pairing::Timings pairing;
  policy::Options::Timings service;
  update::Options updates;  // only its timeout and look_up are taken
  presence::ScreenControl::Actions screen;  // tests make up the person's input here
};

class Desk {
 public:
  // `notes` shows the desktop's notifications; none are shown when it cannot start.
  Desk(Options options, strings::Table t, Shell& shell, std::shared_ptr<presence::Notifier> notes,
       Tunables tunables = {});
  ~Desk();  // stops the service and waits for every task
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  // Wires the updater, fills the menu, and starts the service when paired; true when
  // the window should open once the application started (not paired).
  bool start();
  // An event from the main window's page.
  void page_event(const std::string& name, const nlohmann::json& data);
  // An event from the orb's page other than the window's own.
  void orb_event(const std::string& name);
  // A tray item was chosen.
  void choose(const MenuItem& item);

  void set(View view);
  View current() const;
  // Not paired while the window is open: a restart now would lose the pairing.
  bool connecting() const;
  void menu();

  presence::Presence& presence() { return *presence_; }

 private:
  void emit();
  void spawn(std::function<void(const core::Context&)> task);
  void pair(const std::string& code);
  void start_service();
  void stop_service();
  service::Options service_options();
  void set_level(int level);
  void apply_level(int level);
  void add_folder();
  void remove_folder(const std::string& path);
  void open_log();
  void disconnect();
  void check_updates();
  void finish_check(const update::Outcome& outcome);
  void start_updates();
  bool idle_for(std::chrono::seconds quiet) const;
  MenuState menu_state() const;
  // config.json when paired; none when not (or unreadable).
  std::optional<config::Config> stored_config() const;
  presence::PresenceOptions presence_options();
  void orb_changed();

  Options o_;
  const strings::Table t_;
  Shell& shell_;
  Tunables tunables_;
  std::shared_ptr<core::SignalQueue> changed_ = std::make_shared<core::SignalQueue>();
  // The tray is rebuilt after every change the presence shows, several times a call:
  // config.json is parsed again only when it changed.
  mutable config::Reader config_;
  std::unique_ptr<update::Updater> updater_;
  core::CancelScope root_;

  mutable std::mutex mu_;
  View cur_;
  bool online_ = false;
  std::function<void()> stop_svc_;
  bool checking_ = false;
  std::string found_;
  bool current_ = false;
  core::SteadyClock::time_point last_call_{};

  std::shared_ptr<presence::QuietNotes> notes_;
  screen::Watcher watcher_;
  // Destroyed after the presence, whose Esc gate takes and gives back the key; its
  // presses reach the presence only while that lives.
  std::unique_ptr<screen::EscKey> esc_key_;
  std::shared_ptr<presence::Presence> presence_;
  std::shared_ptr<presence::ScreenControl> screen_;

  // Each task's thread and whether it has finished, so finished ones are joined and
  // dropped when the next starts.
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex tasks_mu_;
  std::vector<Task> tasks_;
};

}  // namespace olink::desktop
