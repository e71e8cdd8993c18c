#include "desktop/desk.h"

#include <utility>

#include "audit/audit.h"
#include "config/config.h"
#include "core/base64.h"
#include <fmt/ranges.h>
#include "install/install.h"
#include "relay/relay.h"

namespace olink::desktop {
namespace {

using namespace std::chrono_literals;

// The updater waits this long without calls before a scheduled update, and a tray
// check this long (outside a control session).
constexpr auto kIdleForUpdate = std::chrono::minutes(10);
constexpr auto kIdleForTrayUpdate = std::chrono::seconds(30);
constexpr auto kTrayCheckLimit = std::chrono::hours(1);

std::string pairing_error_line(const core::Error& error, const strings::Table& t) {
  if (error.is(pairing::code_error())) return strings::lookup(t, "error.code");
  if (error.text.find("not reachable") != std::string::npos) return strings::lookup(t, "error.network");
  return strings::lookup(t, "error.generic");
}

std::optional<std::string> release_key(const std::string& text) {
  auto key = core::base64_decode(text);
  if (!key || key->size() != 32) return std::nullopt;
  return key;
}

}  // namespace

Desk::Desk(Options options, strings::Table t, Shell& shell, std::shared_ptr<presence::Notifier> notes,
           Tunables tunables)
    : o_(std::move(options)),
      t_(std::move(t)),
      shell_(shell),
      tunables_(std::move(tunables)),
      root_(core::with_cancel(core::Context::background())),
      notes_(std::make_shared<presence::QuietNotes>(std::move(notes))) {
  presence_ = std::make_shared<presence::Presence>(presence_options());
  esc_key_ = std::make_unique<screen::EscKey>([weak = std::weak_ptr(presence_)] {
    if (auto presence = weak.lock()) presence->escape_pressed();
  });
  screen_ = std::make_shared<presence::ScreenControl>(presence_->esc(), tunables_.screen);
}

presence::PresenceOptions Desk::presence_options() {
  return {
      .strings = t_,
      .notes = notes_,
      .changed = [this] { orb_changed(); },
      .hide_orb = [this] { shell_.hide_orb(); },
      .open_url = [this](const std::string& url) { shell_.open_url(url); },
      .service_changed = changed_,
      .grab_esc = [this] { return esc_key_->hold(); },
      .release_esc = [this] { esc_key_->release(); },
      .watch_start = [this] { watcher_.start(); },
      .watch_stop = [this] { watcher_.stop(); },
  };
}

void Desk::orb_changed() {
  auto state = presence_->orb_state();
  bool shown = state["state"] != "hidden";
  shell_.send_orb("orb:state", state);
  if (shown) shell_.show_orb();
  menu();
}

void Desk::orb_event(const std::string& name) { presence_->orb_event(name); }

Desk::~Desk() {
  stop_service();  // ends a control session, which gives Esc back
  notes_->stop();
  root_.cancel();
  std::vector<Task> tasks;
  {
    std::lock_guard lock(tasks_mu_);
    tasks.swap(tasks_);
  }
  tasks.clear();  // joins
}

bool Desk::start() {
  (void)notes_->start();  // a desktop without notifications only goes without them
  start_updates();
  bool paired = stored_config().has_value();
  set(View{.view = paired ? "status" : "code"});
  menu();
  if (paired) start_service();
  return !paired;
}

void Desk::set(View view) {
  {
    std::lock_guard lock(mu_);
    cur_ = std::move(view);
    cur_.online = online_;
  }
  emit();
}

View Desk::current() const {
  std::lock_guard lock(mu_);
  View view = cur_;
  view.online = online_;
  return view;
}

void Desk::emit() {
  nlohmann::json strings(t_);
  shell_.send("ui:state", {{"view", to_json(current())}, {"strings", std::move(strings)}, {"os", "linux"}});
}

bool Desk::connecting() const { return !stored_config() && shell_.visible(); }

std::optional<config::Config> Desk::stored_config() const {
  auto loaded = config_.load();
  return loaded ? *loaded : std::nullopt;
}

void Desk::spawn(std::function<void(const core::Context&)> task) {
  std::lock_guard lock(tasks_mu_);
  std::erase_if(tasks_, [](const Task& t) { return t.done->load(); });  // joins them
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back({done, std::jthread([task = std::move(task), ctx = root_.context(), done] {
                      task(ctx);
                      *done = true;
                    })});
}

void Desk::page_event(const std::string& name, const nlohmann::json& data) {
  if (name == "ui:ready") {
    emit();
  } else if (name == "ui:close") {
    shell_.hide();
  } else if (name == "ui:again") {
    set(View{.view = "code"});
  } else if (name == "pair:code") {
    spawn([this, code = text_of(data)](const core::Context&) { pair(code); });
  }
  // "perm:open" and "perm:reopen" belong to other systems' windows.
}

void Desk::pair(const std::string& code) {
  set(View{.view = "working"});
  auto paired = pairing::pair(
      root_.context(), o_.server, code, [this](const std::string& phrase) { set(View{.view = "phrase", .phrase = phrase}); },
      tunables_.pairing);
  if (!paired) {
    set(View{.view = "error", .error = pairing_error_line(paired.error(), t_)});
    return;
  }
  set(View{.view = "done", .folder = fmt::format("{}", fmt::join(paired->folders, ", "))});
  start_service();
  menu();
}

service::Options Desk::service_options() {
  service::Options options;
  options.version = o_.version;
  options.on_state = [this](bool up) {
    {
      std::lock_guard lock(mu_);
      online_ = up;
    }
    menu();
    emit();
  };
  options.changed = changed_;
  options.session = presence_->sessions();
  options.activity = [this](const std::string& tool, const std::string& subject) {
    {
      std::lock_guard lock(mu_);
      last_call_ = core::SteadyClock::now();
    }
    presence_->activity(tool, subject);
  };
  options.finished = [this] { presence_->finished(); };
  options.notify = [this](const std::string& kind, const std::string& line, const std::string& url) {
    presence_->waiting(kind, line, url);
  };
  options.paused_until = [this] { return presence_->paused_until(); };
  options.ask = [this](const core::Context& ctx, const std::string& kind, const std::string& detail) {
    return presence_->ask(ctx, kind, detail);
  };
  options.on_change = [this] {
    changed_->notify();
    menu();
  };
  options.screen = screen_;
  options.hold = [this](const core::Context& ctx) { return presence_->hold(ctx); };
  options.watched = [this](bool watched) { presence_->watched(watched); };
  options.timings = tunables_.service;
  return options;
}

void Desk::start_service() {
  auto scope = std::make_shared<core::CancelScope>(core::with_cancel(root_.context()));
  {
    std::lock_guard lock(mu_);
    stop_svc_ = scope->canceler();
  }
  spawn([this, scope](const core::Context&) {
    auto ended = service::run(scope->context(), service_options());
    if (ended || !ended.error().is(relay::revoked_error())) return;
    (void)pairing::forget();
    set(View{.view = "code"});
    menu();
  });
}

void Desk::stop_service() {
  presence_->sessions()->end("stop");
  std::function<void()> stop;
  {
    std::lock_guard lock(mu_);
    stop = std::exchange(stop_svc_, nullptr);
    online_ = false;
  }
  if (stop) stop();
}

MenuState Desk::menu_state() const {
  MenuState state;
  state.config = stored_config();
  state.version = o_.version;
  state.updater = updater_ != nullptr;
  state.ask_line = presence_->ask_line();
  state.waiting_line = presence_->waiting_line();
  state.session_end = presence_->session_end();
  std::lock_guard lock(mu_);
  state.online = online_;
  state.checking = checking_;
  state.found = found_;
  state.current = current_;
  return state;
}

void Desk::menu() { shell_.set_menu(fill(menu_state(), t_)); }

void Desk::choose(const MenuItem& item) {
  switch (item.action) {
    case Action::kOpen:
      set(View{.view = "status"});
      shell_.show();
      break;
    case Action::kPair:
      set(View{.view = "code"});
      shell_.show();
      break;
    case Action::kSetLevel:
      set_level(item.level);
      break;
    case Action::kAddFolder:
      add_folder();
      break;
    case Action::kRemoveFolder:
      remove_folder(item.path);
      break;
    case Action::kOpenLog:
      open_log();
      break;
    case Action::kDisconnect:
      disconnect();
      break;
    case Action::kCheckUpdates:
      spawn([this](const core::Context&) { check_updates(); });
      break;
    case Action::kQuit:
      shell_.quit();
      break;
    case Action::kAskAllow:
      presence_->answer(true, "tray");
      break;
    case Action::kAskDeny:
      presence_->answer(false, "tray");
      break;
    case Action::kSessionStop:
      presence_->sessions()->end("stop");
      break;
    case Action::kNone:
      break;
  }
}

void Desk::set_level(int level) {
  if (level <= 2) {
    apply_level(level);
    return;
  }
  shell_.ask({.title = strings::lookup(t_, "dialog.level3Title"),
              .message = strings::lookup(t_, "dialog.level3Message"),
              .yes = strings::lookup(t_, "dialog.allow"),
              .no = strings::lookup(t_, "dialog.cancel")},
             [this, level](bool yes) {
               if (yes) {
                 apply_level(level);
               } else {
                 menu();  // the radio mark goes back to the configured level
               }
             });
}

void Desk::apply_level(int level) {
  if (config::set_level(level)) audit::log("level", {{"level", level}});
  changed_->notify();
  menu();
}

void Desk::add_folder() {
  shell_.choose_folder(strings::lookup(t_, "tray.addFolder"), [this](const std::string& path) {
    if (path.empty()) return;
    if (auto added = config::add_folder(path); !added) {
      shell_.warn(strings::lookup(t_, "app"), added.error().text);
      return;
    }
    audit::log("folders", {{"change", "add"}, {"path", path}});
    menu();
  });
}

void Desk::remove_folder(const std::string& path) {
  if (config::remove_folder(path)) audit::log("folders", {{"change", "remove"}, {"path", path}});
  menu();
}

void Desk::open_log() {
  if (auto log = audit::path()) shell_.open_file(*log);
}

void Desk::disconnect() {
  shell_.ask({.title = strings::lookup(t_, "dialog.disconnectTitle"),
              .message = strings::lookup(t_, "dialog.disconnectMessage"),
              .yes = strings::lookup(t_, "dialog.disconnect"),
              .no = strings::lookup(t_, "dialog.cancel")},
             [this](bool yes) {
               if (!yes) return;
               stop_service();
               (void)pairing::unpair();
               set(View{.view = "code"});
               menu();
               shell_.show();
             });
}

bool Desk::idle_for(std::chrono::seconds quiet) const {
  std::lock_guard lock(mu_);
  return core::SteadyClock::now() - last_call_ >= quiet;
}

void Desk::start_updates() {
  auto key = release_key(o_.release_key);
  if (o_.installed_exe.empty() || !key || o_.update_url.empty()) return;
  update::cleanup(o_.installed_exe);
  update::Options options = tunables_.updates;
  options.url = o_.update_url;
  options.key = *key;
  options.version = o_.version;
  options.exe = o_.installed_exe;
  options.idle = [this] { return !connecting() && idle_for(kIdleForUpdate); };
  options.restart = [this](const std::string& exe) -> core::Status {
    OLINK_CHECK(install::restart_into(exe));
    shell_.quit();
    return {};
  };
  options.log = [](const std::string& line) { audit::log("update", {{"message", line}}); };
  updater_ = std::make_unique<update::Updater>(std::move(options));
  spawn([this](const core::Context& ctx) { updater_->run(ctx); });
}

void Desk::check_updates() {
  {
    std::lock_guard lock(mu_);
    if (checking_ || !updater_) return;
    checking_ = true;
    found_.clear();
    current_ = false;
  }
  menu();
  auto limit = core::with_timeout(root_.context(), kTrayCheckLimit);
  auto ready = [this] { return !presence_->sessions()->active() && idle_for(kIdleForTrayUpdate); };
  auto found = [this](const std::string& version) {
    {
      std::lock_guard lock(mu_);
      found_ = version;
    }
    menu();
    presence_->notify("update", strings::lookup(t_, "app"),
                      strings::fill(strings::lookup(t_, "update.found"), {{"v", version}}));
  };
  finish_check(updater_->now(limit.context(), ready, found));
}

void Desk::finish_check(const update::Outcome& outcome) {
  bool failed = !outcome.status;
  {
    std::lock_guard lock(mu_);
    checking_ = false;
    found_.clear();
    current_ = !failed && outcome.version.empty();
  }
  menu();
  auto note = [&](const std::string& body) { presence_->notify("update", strings::lookup(t_, "app"), body); };
  if (failed && outcome.status.error().is(update::busy_error())) {
    note(strings::lookup(t_, "update.busy"));
  } else if (failed) {
    audit::log("update", {{"message", "Check from the tray failed: " + outcome.status.error().text}});
    note(strings::lookup(t_, "update.failed"));
  } else if (outcome.version.empty()) {
    note(strings::fill(strings::lookup(t_, "update.current"), {{"v", o_.version}}));
  }
}

}  // namespace olink::desktop
