#include "presence/presence.h"

#include <mutex>
#include <utility>

#include "audit/audit.h"

namespace olink::presence {
namespace {

struct Asking {
  std::string kind;
  std::string detail;
  std::optional<bool> answer;  // the first answer only
  core::Event answered;
};

struct Waiting {
  std::string kind;
  std::string line;
  std::string url;
  core::Time since;
};

// Tools with a line of their own; every other tool shows "orb.working". Not derived
// from the tool's name: "orb.open" is the chat button's label, not the tool's line.
constexpr std::pair<std::string_view, std::string_view> kActivityKeys[] = {
    {"files.search", "orb.files.search"}, {"files.summary", "orb.files.summary"},
    {"files.read", "orb.files.read"},     {"files.get", "orb.files.get"},
    {"files.check", "orb.files.check"},   {"files.scan", "orb.files.scan"},
    {"files.write", "orb.files.write"},   {"run", "orb.run"},
    {"session.start", "orb.session.start"}, {"screen.capture", "orb.screen.capture"},
    {"input", "orb.input"},
};

std::string_view activity_key(std::string_view tool) {
  for (const auto& [name, key] : kActivityKeys) {
    if (name == tool) return key;
  }
  return "orb.working";
}

// The last element of a path with either separator ("C:\\a\\b.txt" and "/a/b.txt" both
// give the file's name); text without a separator unchanged.
std::string last_element(std::string_view path) {
  if (path.find_first_of("/\\") == std::string_view::npos) return std::string(path);
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(cut + 1));
}

}  // namespace

std::string activity_line(const strings::Table& t, std::string_view tool, std::string_view detail) {
  std::string text = strings::lookup(t, activity_key(tool));
  if (text.empty()) text = strings::lookup(t, "orb.working");
  return strings::fill(text, {{"name", last_element(detail)}});
}

// QuietNotes

QuietNotes::QuietNotes(std::shared_ptr<Notifier> inner) : inner_(std::move(inner)) {}

core::Status QuietNotes::start() {
  auto started = inner_ ? inner_->start() : core::fail("no notification service");
  if (started) {
    ok_ = true;
  } else {
    audit::log("notifications", {{"error", started.error().text}});
  }
  return {};
}

void QuietNotes::send(const std::string& id, const std::string& title, const std::string& body) {
  if (ok_) inner_->send(id, title, body);
}

void QuietNotes::withdraw(const std::string& id) {
  if (ok_) inner_->withdraw(id);
}

void QuietNotes::stop() {
  if (ok_.exchange(false)) inner_->stop();
}

bool QuietNotes::ok() const { return ok_; }

// Presence

struct Presence::State {
  PresenceOptions options;
  std::shared_ptr<session::Manager> sessions;
  std::unique_ptr<EscGate> esc;
  std::weak_ptr<State> self;
  std::atomic<std::uint64_t> orb_gen{0};

  mutable std::mutex mu;
  core::Time paused{};
  std::string working;
  std::optional<Waiting> wait;
  std::shared_ptr<core::Event> held;
  std::shared_ptr<Asking> asking;
  bool watched = false;
  std::string session_note;  // the id of the shown session notification
  // Each timer's cancel and generation: a late timer does nothing.
  std::function<void()> idle_cancel, hide_cancel, pause_cancel;
  std::uint64_t idle_gen = 0, pause_gen = 0;

  core::Time now() const { return options.now ? options.now() : core::Clock::now(); }
  std::string text(std::string_view key) const { return strings::lookup(options.strings, key); }

  // Schedules `fn` on this state for as long as it lives.
  std::function<void()> later(core::SteadyClock::duration delay, std::function<void(State&)> fn) {
    auto run = [weak = self, fn = std::move(fn)] {
      if (auto state = weak.lock()) fn(*state);
    };
    return options.schedule ? options.schedule(delay, std::move(run)) : core::after(delay, std::move(run));
  }

  static void cancel(std::function<void()>& timer) {
    if (timer) std::exchange(timer, nullptr)();
  }

  void note(const std::string& id, const std::string& title, const std::string& body) const {
    if (options.notes) options.notes->send(id, title, body);
  }
  void withdraw(const std::string& id) const {
    if (options.notes) options.notes->withdraw(id);
  }
  void tell_service() const {
    if (options.service_changed) options.service_changed->notify();
  }

  std::optional<Waiting> current_wait_locked(core::Time at) const {
    if (!wait || at - wait->since > kWaitExpires) return std::nullopt;
    return wait;
  }

  std::string wait_line(const Waiting& w) const {
    std::string line = text("orb.wait." + w.kind);
    if (!w.line.empty()) line += " · " + w.line;
    return line;
  }

  std::string ask_line(const Asking& a) const {
    if (a.kind == "folder") return strings::fill(text("orb.ask.folder"), {{"name", last_element(a.detail)}});
    return text("orb.ask." + a.kind);
  }

  std::string session_line(const session::Session& s, bool acting, bool shown) const {
    std::string key = acting ? "orb.session" : "orb.session.idle";
    if (shown) key += ".watched";
    return strings::fill(text(key), {{"time", strings::clock_time(s.until)}});
  }

  OrbState orb() const {
    const auto active = sessions->active();
    const bool acting = esc->held();
    const core::Time at = now();
    std::lock_guard<std::mutex> lock(mu);
    OrbState o{.session = active.has_value()};
    if (at < paused) {
      o.state = "paused";
      o.line = strings::fill(text("orb.paused"), {{"time", strings::clock_time(paused)}});
    } else if (asking) {
      o.state = "ask";
      o.line = ask_line(*asking);
    } else if (held) {
      o.state = "held";
      o.line = text("orb.held");
    } else if (auto w = current_wait_locked(at)) {
      o.state = "waiting";
      o.line = wait_line(*w);
      o.link = !w->url.empty();
    } else if (active) {
      o.state = "session";
      o.line = session_line(*active, acting, watched);
      o.busy = acting;
    } else if (!working.empty()) {
      o.state = "working";
      o.line = working;
      o.busy = true;
    }
    return o;
  }

  // Tells the orb and the tray; a "hidden" state lets the orb window go a little later
  // unless something newer came meanwhile.
  void emit() {
    const std::uint64_t gen = ++orb_gen;
    if (orb().state == "hidden") {
      std::lock_guard<std::mutex> lock(mu);
      cancel(hide_cancel);
      hide_cancel = later(kHideAfter, [gen](State& s) { s.hide_if_still(gen); });
    }
    if (options.changed) options.changed();
  }

  void hide_if_still(std::uint64_t gen) {
    if (orb_gen != gen || sessions->active()) return;
    const core::Time at = now();
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!working.empty() || current_wait_locked(at) || at < paused) return;
      hide_cancel = nullptr;
    }
    if (options.hide_orb) options.hide_orb();
  }

  // The working line goes 4 seconds after the latest call began.
  void hide_later() {
    std::lock_guard<std::mutex> lock(mu);
    cancel(idle_cancel);
    const std::uint64_t mine = ++idle_gen;
    idle_cancel = later(kWorkingShown, [mine](State& s) { s.idle(mine); });
  }

  void idle(std::uint64_t mine) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (idle_gen != mine) return;
      idle_cancel = nullptr;
      working.clear();
    }
    emit();
  }

  void pause_over(std::uint64_t mine) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (pause_gen != mine) return;
      pause_cancel = nullptr;
    }
    emit();
    tell_service();
  }

  // True when there was a wait.
  bool clear_wait() {
    bool had = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      had = wait.has_value();
      wait.reset();
    }
    if (had) withdraw("waiting");
    return had;
  }

  void carry_on() {
    std::shared_ptr<core::Event> signal;
    {
      std::lock_guard<std::mutex> lock(mu);
      signal = std::exchange(held, nullptr);
    }
    if (signal) signal->fire();
  }

  void grab_esc() {
    if (!options.grab_esc) return;
    auto grabbed = options.grab_esc();
    if (!grabbed) audit::log("shortcut", {{"error", grabbed.error().text}});
  }

  void started(const session::Session& s, bool renewed) {
    clear_wait();
    if (options.watch_start) options.watch_start();
    esc->started();
    const std::string id = "session-" + s.id;
    if (!renewed) {
      std::lock_guard<std::mutex> lock(mu);
      session_note = id;
    }
    emit();
    if (renewed) return;
    note(id, text("session.noteTitle"), strings::fill(text("session.noteBody"), {{"time", strings::clock_time(s.until)}}));
    audit::log("session", {{"until", core::local_seconds(s.until)}});
  }

  void ended(const std::string& reason) {
    esc->stopped();
    if (options.watch_stop) options.watch_stop();
    carry_on();
    std::string id;
    {
      std::lock_guard<std::mutex> lock(mu);
      id = std::exchange(session_note, {});
    }
    if (!id.empty()) withdraw(id);
    emit();
    hide_later();
    audit::log("session", {{"reason", reason}});
  }

  void hook_sessions() {
    sessions->set_on_start([weak = self](const session::Session& s, bool renewed) {
      if (auto state = weak.lock()) state->started(s, renewed);
    });
    sessions->set_on_end([weak = self](const std::string& reason) {
      if (auto state = weak.lock()) state->ended(reason);
    });
  }

  void make_esc_gate() {
    esc = std::make_unique<EscGate>(EscGateOptions{
        .hold = [weak = self] {
          if (auto state = weak.lock()) state->grab_esc();
        },
        .release = [weak = self] {
          auto state = weak.lock();
          if (state && state->options.release_esc) state->options.release_esc();
        },
        .changed = [weak = self] {
          if (auto state = weak.lock()) state->emit();
        },
        .schedule = options.schedule,
    });
  }
};

Presence::Presence(PresenceOptions options) : state_(std::make_shared<State>()) {
  auto& s = *state_;
  s.options = std::move(options);
  s.self = state_;
  s.sessions = s.options.sessions ? s.options.sessions
                                  : session::Manager::create({.now = s.options.now, .after = s.options.schedule});
  s.make_esc_gate();
  s.hook_sessions();
}

Presence::~Presence() {
  std::lock_guard<std::mutex> lock(state_->mu);
  State::cancel(state_->idle_cancel);
  State::cancel(state_->hide_cancel);
  State::cancel(state_->pause_cancel);
}

void Presence::activity(const std::string& tool, const std::string& detail) {
  auto& s = *state_;
  std::string line = activity_line(s.options.strings, tool, detail);
  s.esc->begin(s.sessions->active().has_value());
  s.clear_wait();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.working = std::move(line);
  }
  s.emit();
  s.hide_later();
}

void Presence::finished() { state_->esc->end(); }

void Presence::waiting(const std::string& kind, const std::string& line, const std::string& url) {
  auto& s = *state_;
  if (kind == "clear") {
    s.clear_wait();
  } else {
    const core::Time at = s.now();
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.wait = Waiting{kind, line, url, at};
    }
    s.note("waiting", s.text("app"), s.text("notify." + kind));
  }
  s.emit();
}

core::Time Presence::paused_until() const {
  const core::Time at = state_->now();
  std::lock_guard<std::mutex> lock(state_->mu);
  return at < state_->paused ? state_->paused : core::Time{};
}

bool Presence::hold(const core::Context& ctx) {
  auto& s = *state_;
  auto signal = std::make_shared<core::Event>();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.held = signal;
  }
  s.emit();
  const bool released = signal->wait(ctx);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.held == signal) s.held = nullptr;
  }
  s.emit();
  return released;
}

bool Presence::ask(const core::Context& ctx, const std::string& kind, const std::string& detail) {
  auto& s = *state_;
  auto asking = std::make_shared<Asking>();
  asking->kind = kind;
  asking->detail = detail;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.asking) return false;  // one question at a time
    s.asking = asking;
  }
  s.note("ask", s.text("app"), s.text("notify.ask"));
  s.emit();
  asking->answered.wait(ctx);
  std::optional<bool> answer;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    answer = asking->answer;
    if (s.asking == asking) s.asking = nullptr;
  }
  if (answer) {
    audit::log("asked", {{"kind", kind}, {"allowed", *answer}});
  } else {
    audit::log("asked", {{"kind", kind}, {"allowed", false}, {"reason", "no answer"}});
  }
  s.withdraw("ask");
  s.emit();
  return answer.value_or(false);
}

void Presence::watched(bool on) {
  auto& s = *state_;
  bool was = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    was = std::exchange(s.watched, on);
  }
  if (was == on) return;
  if (on) {
    s.note("watched", s.text("app"), s.text("notify.watched"));
  } else {
    s.withdraw("watched");
  }
  s.emit();
}

void Presence::answer(bool yes, const std::string& from) {
  auto& s = *state_;
  std::shared_ptr<Asking> taken;
  bool late = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    late = !s.asking;
    if (s.asking && !s.asking->answer) {
      s.asking->answer = yes;
      taken = s.asking;
    }
  }
  audit::log("answer", {{"from", from}, {"allowed", yes}, {"late", late}});
  if (taken) taken->answered.fire();
}

void Presence::carry_on() { state_->carry_on(); }

void Presence::pause() {
  auto& s = *state_;
  const core::Time at = s.now();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.paused = at + kPause;
    State::cancel(s.pause_cancel);
    const std::uint64_t mine = ++s.pause_gen;
    // The orb and the service learn when the pause runs out by itself.
    s.pause_cancel = s.later(kPause, [mine](State& st) { st.pause_over(mine); });
  }
  audit::log("paused", {{"minutes", 60}});
  s.sessions->end("stop");
  s.emit();
  s.tell_service();
}

void Presence::resume() {
  auto& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.paused = {};
    State::cancel(s.pause_cancel);
    ++s.pause_gen;
  }
  audit::log("resumed");
  s.emit();
  s.hide_later();
  s.tell_service();
}

void Presence::open_chat() {
  auto& s = *state_;
  const core::Time at = s.now();
  std::optional<Waiting> w;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    w = s.current_wait_locked(at);
  }
  if (w && !w->url.empty() && s.options.open_url) s.options.open_url(w->url);
}

void Presence::escape_pressed() { state_->sessions->end("esc"); }

bool Presence::orb_event(std::string_view name) {
  auto& s = *state_;
  if (name == "orb:ready") {
    s.emit();
  } else if (name == "orb:stop") {
    s.sessions->end("stop");
  } else if (name == "orb:pause") {
    pause();
  } else if (name == "orb:resume") {
    resume();
  } else if (name == "orb:open") {
    open_chat();
  } else if (name == "orb:continue") {
    carry_on();
  } else if (name == "orb:allow" || name == "orb:deny") {
    answer(name == "orb:allow", "orb");
  } else {
    return false;
  }
  return true;
}

std::string Presence::ask_line() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->asking ? state_->ask_line(*state_->asking) : std::string();
}

std::string Presence::waiting_line() const {
  const core::Time at = state_->now();
  std::lock_guard<std::mutex> lock(state_->mu);
  auto w = state_->current_wait_locked(at);
  return w ? state_->wait_line(*w) : std::string();
}

std::optional<core::Time> Presence::session_end() const {
  auto active = state_->sessions->active();
  if (!active) return std::nullopt;
  return active->until;
}

std::string Presence::session_line() const {
  auto end = session_end();
  if (!end) return {};
  return state_->text("tray.sessionActive") + " (" + strings::clock_time(*end) + ")";
}

OrbState Presence::orb() const { return state_->orb(); }

nlohmann::ordered_json Presence::orb_state() const {
  const OrbState o = orb();
  return {{"state", o.state}, {"line", o.line},       {"link", o.link},
          {"busy", o.busy},   {"session", o.session}, {"strings", state_->options.strings}};
}

void Presence::notify(const std::string& id, const std::string& title, const std::string& body) {
  state_->note(id, title, body);
}

const std::shared_ptr<session::Manager>& Presence::sessions() const { return state_->sessions; }

EscGate& Presence::esc() { return *state_->esc; }

}  // namespace olink::presence
