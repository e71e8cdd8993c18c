#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audit/audit.h"
#include "presence/presence.h"
#include "testing/testing.h"
#include "testing/timers.h"

namespace olink::presence {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using olink::testing::ManualTimers;

// Records what the desktop would show as notifications.
class Recorder : public Notifier {
 public:
  core::Status start() override {
    if (!fail_start.empty()) return core::fail(fail_start);
    calls.push_back("start");
    return {};
  }
  void send(const std::string& id, const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu);
    calls.push_back("send " + id + " | " + title + " | " + body);
  }
  void withdraw(const std::string& id) override {
    std::lock_guard lock(mu);
    calls.push_back("withdraw " + id);
  }
  void stop() override { calls.push_back("stop"); }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }

  std::string fail_start;
  std::mutex mu;
  std::vector<std::string> calls;
};

// 2024-05-01T13:42:00Z, 15:42 in Rome.
const core::Time kNoon = core::Time(std::chrono::seconds(1714570920));

// The entries written to the activity log, "at" left out.
std::vector<json> log_entries() {
  std::vector<json> out;
  auto file = audit::path();
  if (!file || !std::filesystem::exists(*file)) return out;
  for (const auto& line : olink::testing::read_lines(*file)) {
    json entry = json::parse(line);
    entry.erase("at");
    out.push_back(entry);
  }
  return out;
}

class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tzset();
    sessions = session::Manager::create({.now = [this] { return clock(); }, .after = timers.scheduler()});
    notes = std::make_shared<Recorder>();
    make();
  }
  void TearDown() override {
    presence.reset();
    tzset();
  }

  void make(strings::Table t = strings::load("en")) {
    presence = std::make_unique<Presence>(PresenceOptions{
        .strings = std::move(t),
        .sessions = sessions,
        .notes = notes,
        .changed = [this] { seen(presence->orb()); },  // reads back in: no lock may be held
        .hide_orb = [this] { hidden++; },
        .open_url = [this](const std::string& url) { opened.push_back(url); },
        .service_changed = service,
        .grab_esc = [this]() -> core::Status {
          esc_calls.push_back("grab");
          if (!grab_error.empty()) return core::fail(grab_error);
          return {};
        },
        .release_esc = [this] { esc_calls.push_back("release"); },
        .watch_start = [this] { esc_calls.push_back("watch"); },
        .watch_stop = [this] { esc_calls.push_back("unwatch"); },
        .now = [this] { return clock(); },
        .schedule = timers.scheduler(),
    });
  }

  core::Time clock() {
    std::lock_guard lock(mu);
    return now;
  }
  void advance(core::Clock::duration d) {
    std::lock_guard lock(mu);
    now += d;
  }
  void seen(const OrbState& o) {
    std::lock_guard lock(mu);
    states.push_back(o.state);
  }
  std::string state() const { return presence->orb().state; }
  std::string line() const { return presence->orb().line; }

  // Fires the one armed timer of `delay`.
  void fire(core::SteadyClock::duration delay) {
    auto live = timers.armed(delay);
    ASSERT_EQ(live.size(), 1u);
    live[0]->cancelled = true;
    live[0]->fn();
  }

  // Runs `fn` on its own thread and waits until the orb shows `shown`.
  std::future<bool> blocked(std::function<bool()> fn, const std::string& shown) {
    auto result = std::async(std::launch::async, std::move(fn));
    EXPECT_TRUE(olink::testing::eventually([&] { return state() == shown; }, 10s)) << "never showed " << shown;
    return result;
  }

  session::Session start_session() { return sessions->start_planned("tidy up", 10min, false, std::nullopt); }

  olink::testing::FakeHome home;
  // Rome's zone as a rule, which Windows' C library reads too (it knows no zone names).
  olink::testing::ScopedEnv tz{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"};
  ManualTimers timers;
  std::mutex mu;
  core::Time now = kNoon;
  std::vector<std::string> states;
  int hidden = 0;
  std::vector<std::string> opened;
  std::vector<std::string> esc_calls;
  std::string grab_error;
  std::shared_ptr<core::SignalQueue> service = std::make_shared<core::SignalQueue>();
  std::shared_ptr<session::Manager> sessions;
  std::shared_ptr<Recorder> notes;
  std::unique_ptr<Presence> presence;
};

bool signalled(core::SignalQueue& queue) {
  return queue.wait(core::Context::background(), 0ms) == core::SignalQueue::Wake::kSignal;
}

TEST(ActivityLine, EveryToolHasItsLine) {
  const auto en = strings::load("en");
  struct Case {
    std::string tool, detail, line;
  };
  const Case cases[] = {
      {"files.search", "tax 2023", "Searching files…"},
      {"files.summary", "", "Looking over your files…"},
      {"files.read", "/home/ann/Documents/report.pdf", "Reading report.pdf"},
      {"files.read", "notes.txt", "Reading notes.txt"},
      {"files.get", "C:\\Users\\ann\\photo.jpg", "Copying photo.jpg"},
      {"files.check", "/home/ann/Downloads", "Checking for suspicious files…"},
      {"files.scan", "/home/ann/Downloads/", "Scanning Downloads"},
      {"files.write", "/home/ann/a\\b.txt", "Saving b.txt"},
      {"run", "ls", "Running a command…"},
      {"session.start", "", "Starting to use this computer…"},
      {"screen.capture", "", "Looking at the screen"},
      {"input", "", "Using the mouse and keyboard"},
      {"open", "/home/ann/report.pdf", "Working on this computer…"},
      {"session", "", "Working on this computer…"},
      {"files.move", "/a/b", "Working on this computer…"},
  };
  for (const auto& c : cases) EXPECT_EQ(activity_line(en, c.tool, c.detail), c.line) << c.tool << " " << c.detail;
}

TEST(ActivityLine, AToolWhoseTextIsMissingShowsTheGeneralLine) {
  auto t = strings::load("en");
  t.erase("orb.files.read");
  EXPECT_EQ(activity_line(t, "files.read", "/a/b.txt"), "Working on this computer…");
}

TEST_F(PresenceTest, StartsHidden) {
  EXPECT_EQ(presence->orb(), OrbState{});
  EXPECT_EQ(presence->ask_line(), "");
  EXPECT_EQ(presence->waiting_line(), "");
  EXPECT_EQ(presence->session_line(), "");
  EXPECT_EQ(presence->paused_until(), core::Time{});
}

TEST_F(PresenceTest, AWorkingLineShowsFourSecondsAfterTheLatestCallThenTheOrbGoes) {
  presence->activity("files.read", "/home/ann/a.txt");
  EXPECT_EQ(presence->orb(), (OrbState{.state = "working", .line = "Reading a.txt", .busy = true}));
  auto first = timers.armed(4s);
  presence->activity("run", "make");
  EXPECT_TRUE(first[0]->cancelled);
  first[0]->fn();  // a late timer of the earlier call
  EXPECT_EQ(line(), "Running a command…");
  fire(4s);
  EXPECT_EQ(state(), "hidden");
  EXPECT_EQ(hidden, 0);
  fire(Presence::kHideAfter);
  EXPECT_EQ(hidden, 1);
}

TEST_F(PresenceTest, TheOrbStaysWhenSomethingNewerCameBeforeTheHide) {
  presence->activity("run", "make");
  fire(4s);
  auto hide = timers.armed(Presence::kHideAfter);
  ASSERT_EQ(hide.size(), 1u);
  presence->activity("input", "");
  hide[0]->fn();
  EXPECT_EQ(hidden, 0);
  EXPECT_EQ(state(), "working");
}

TEST_F(PresenceTest, TheStateChoiceFollowsItsOrder) {
  std::vector<std::string> shown;
  auto note_state = [&] { shown.push_back(state()); };
  presence->activity("run", "make");
  note_state();
  start_session();
  note_state();
  presence->waiting("turn", "", "");
  note_state();
  core::CancelScope hold_ctx = core::with_cancel(core::Context::background());
  auto held = blocked([&] { return presence->hold(hold_ctx.context()); }, "held");
  note_state();
  core::CancelScope ask_ctx = core::with_cancel(core::Context::background());
  auto asked = blocked([&] { return presence->ask(ask_ctx.context(), "level2", ""); }, "ask");
  note_state();
  presence->pause();  // also ends the session and with it the hold
  note_state();
  EXPECT_EQ(shown, (std::vector<std::string>{"working", "session", "waiting", "held", "ask", "paused"}));
  EXPECT_TRUE(held.get()) << "the session's end lets the held call go on";
  presence->resume();
  EXPECT_EQ(state(), "ask");
  ask_ctx.cancel();
  EXPECT_FALSE(asked.get());
  EXPECT_EQ(state(), "waiting");
  presence->waiting("clear", "", "");
  EXPECT_EQ(state(), "working");
}

TEST_F(PresenceTest, AsksAreAnsweredFromTheOrbOrTheTray) {
  struct Case {
    std::string event_or_from;
    bool yes;
  };
  for (const Case& c : {Case{"orb:allow", true}, Case{"orb:deny", false}, Case{"tray", true}, Case{"tray", false}}) {
    SCOPED_TRACE(c.event_or_from);
    auto asked = blocked([&] { return presence->ask(core::Context::background(), "level3", ""); }, "ask");
    EXPECT_EQ(presence->ask_line(), "Orvane asks to use the browser, screen, commands and the files in your user folder");
    if (c.event_or_from == "tray") {
      presence->answer(c.yes, "tray");
    } else {
      EXPECT_TRUE(presence->orb_event(c.event_or_from));
    }
    EXPECT_EQ(asked.get(), c.yes);
    EXPECT_EQ(state(), "hidden");
    EXPECT_EQ(presence->ask_line(), "");
    EXPECT_EQ(notes->take(), (std::vector<std::string>{
                                 "send ask | Orvane Link | Orvane asks for your permission on this computer",
                                 "withdraw ask"}));
    const std::string from = c.event_or_from == "tray" ? "tray" : "orb";
    EXPECT_EQ(log_entries(), (std::vector<json>{
                                 {{"action", "answer"}, {"from", from}, {"allowed", c.yes}, {"late", false}},
                                 {{"action", "asked"}, {"kind", "level3"}, {"allowed", c.yes}},
                             }));
    std::filesystem::remove(*audit::path());
  }
}

TEST_F(PresenceTest, AskLines) {
  struct Case {
    std::string kind, detail, line;
  };
  const Case cases[] = {
      {"level2", "", "Orvane asks to open apps and save files on this computer"},
      {"level3", "", "Orvane asks to use the browser, screen, commands and the files in your user folder"},
      {"folder", "/home/ann/Projects/", "Orvane asks to use the files in Projects"},
      {"folder", "D:\\Work", "Orvane asks to use the files in Work"},
  };
  for (const auto& c : cases) {
    core::CancelScope ctx = core::with_cancel(core::Context::background());
    auto asked = blocked([&] { return presence->ask(ctx.context(), c.kind, c.detail); }, "ask");
    EXPECT_EQ(presence->ask_line(), c.line);
    EXPECT_EQ(line(), c.line);
    ctx.cancel();
    EXPECT_FALSE(asked.get());
  }
}

TEST_F(PresenceTest, ASecondAskIsRefusedAtOnceAndTheFirstStays) {
  auto first = blocked([&] { return presence->ask(core::Context::background(), "level2", ""); }, "ask");
  EXPECT_FALSE(presence->ask(core::Context::background(), "folder", "/home/ann/x"));
  EXPECT_EQ(presence->ask_line(), "Orvane asks to open apps and save files on this computer");
  presence->answer(true, "orb");
  presence->answer(false, "orb");  // a second tap, on the same ask or late, changes nothing
  EXPECT_TRUE(first.get());
  std::vector<json> asked;
  for (const auto& entry : log_entries()) {
    if (entry["action"] == "asked") asked.push_back(entry);
  }
  EXPECT_EQ(asked, (std::vector<json>{{{"action", "asked"}, {"kind", "level2"}, {"allowed", true}}}))
      << "the refused ask is not logged";
}

TEST_F(PresenceTest, AnAskWithoutAnswerReturnsFalseAndALateTapIsOnlyLogged) {
  for (bool timed_out : {false, true}) {
    std::filesystem::remove_all(audit::path()->parent_path());
    core::CancelScope ctx = timed_out ? core::with_timeout(core::Context::background(), 20ms)
                                      : core::with_cancel(core::Context::background());
    auto asked = std::async(std::launch::async, [&] { return presence->ask(ctx.context(), "level2", ""); });
    if (!timed_out) {
      ASSERT_TRUE(olink::testing::eventually([&] { return state() == "ask"; }, 10s));
      ctx.cancel();
    }
    EXPECT_FALSE(asked.get());
    presence->answer(true, "orb");
    EXPECT_EQ(state(), "hidden");
    EXPECT_EQ(log_entries(),
              (std::vector<json>{
                  {{"action", "asked"}, {"kind", "level2"}, {"allowed", false}, {"reason", "no answer"}},
                  {{"action", "answer"}, {"from", "orb"}, {"allowed", true}, {"late", true}},
              }));
  }
}

TEST_F(PresenceTest, WaitsShowTheirLinesUntilClearedOrExpired) {
  struct Case {
    std::string kind, line, url, shown, body;
  };
  const Case cases[] = {
      {"approval", "", "", "Waiting for your approval in the chat", "Orvane needs your approval"},
      {"turn", "Pick a photo", "https://chat.example/c/1", "Your turn in the chat · Pick a photo",
       "Orvane needs you to continue"},
      {"reply", "", "https://chat.example/c/2", "Waiting for your reply in the chat", "Orvane is waiting for your reply"},
  };
  for (const auto& c : cases) {
    presence->waiting(c.kind, c.line, c.url);
    EXPECT_EQ(presence->orb(), (OrbState{.state = "waiting", .line = c.shown, .link = !c.url.empty()}));
    EXPECT_EQ(presence->waiting_line(), c.shown);
    EXPECT_EQ(notes->take(), std::vector<std::string>{"send waiting | Orvane Link | " + c.body});
    presence->orb_event("orb:open");
    EXPECT_EQ(opened, c.url.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.url});
    opened.clear();
    presence->waiting("clear", "", "");
    EXPECT_EQ(presence->waiting_line(), "");
    EXPECT_EQ(notes->take(), std::vector<std::string>{"withdraw waiting"});
  }
}

TEST_F(PresenceTest, AToolCallOrASessionStartClearsTheWait) {
  presence->waiting("turn", "", "");
  presence->activity("files.search", "x");
  EXPECT_EQ(presence->waiting_line(), "");
  EXPECT_EQ(state(), "working");
  presence->waiting("turn", "", "");
  start_session();
  EXPECT_EQ(presence->waiting_line(), "");
  EXPECT_EQ(state(), "session");
}

TEST_F(PresenceTest, AWaitOlderThanFifteenMinutesNoLongerShows) {
  presence->waiting("reply", "", "https://chat.example/c/2");
  advance(15min);
  EXPECT_EQ(state(), "waiting");
  advance(1s);
  EXPECT_EQ(state(), "hidden");
  EXPECT_EQ(presence->waiting_line(), "");
  presence->orb_event("orb:open");
  EXPECT_TRUE(opened.empty());
}

TEST_F(PresenceTest, AHoldLastsUntilContinue) {
  auto held = blocked([&] { return presence->hold(core::Context::background()); }, "held");
  EXPECT_EQ(line(), "Paused while you work · Continue when you're done");
  EXPECT_TRUE(presence->orb_event("orb:continue"));
  EXPECT_TRUE(held.get());
  EXPECT_EQ(state(), "hidden");
}

TEST_F(PresenceTest, AHoldWhoseContextEndsReturnsFalse) {
  auto ctx = core::with_timeout(core::Context::background(), 20ms);
  EXPECT_FALSE(presence->hold(ctx.context()));
  EXPECT_EQ(state(), "hidden");
}

TEST_F(PresenceTest, ANewerHoldReplacesTheOlderWhichEndsOnlyByItsContext) {
  core::CancelScope older_ctx = core::with_cancel(core::Context::background());
  auto older = blocked([&] { return presence->hold(older_ctx.context()); }, "held");
  const auto redraws = [&] {
    std::lock_guard lock(mu);
    return states.size();
  };
  const auto before = redraws();
  auto newer = std::async(std::launch::async, [&] { return presence->hold(core::Context::background()); });
  // A hold redraws once it is stored.
  ASSERT_TRUE(olink::testing::eventually([&] { return redraws() > before; }, 10s));
  presence->carry_on();
  EXPECT_TRUE(newer.get());
  EXPECT_EQ(older.wait_for(0s), std::future_status::timeout) << "the older hold waits for its context";
  EXPECT_EQ(state(), "hidden") << "the older hold no longer shows";
  older_ctx.cancel();
  EXPECT_FALSE(older.get());
}

TEST_F(PresenceTest, PauseAndResume) {
  start_session();
  notes->take();
  std::filesystem::remove(*audit::path());
  presence->orb_event("orb:pause");
  EXPECT_EQ(presence->orb(), (OrbState{.state = "paused", .line = "Paused until 16:42"}));
  EXPECT_EQ(presence->paused_until(), kNoon + 1h);
  EXPECT_FALSE(sessions->active()) << "pausing ends the session";
  EXPECT_TRUE(signalled(*service));
  EXPECT_EQ(log_entries(), (std::vector<json>{{{"action", "paused"}, {"minutes", 60}},
                                              {{"action", "session"}, {"reason", "stop"}}}));
  presence->activity("run", "x");
  EXPECT_EQ(state(), "paused") << "a pause covers everything";
  presence->orb_event("orb:resume");
  EXPECT_EQ(presence->paused_until(), core::Time{});
  EXPECT_EQ(state(), "working");
  EXPECT_TRUE(signalled(*service));
  EXPECT_EQ(log_entries().back(), (json{{"action", "resumed"}}));
  EXPECT_TRUE(timers.armed(1h).empty()) << "resuming drops the pause's own end";
}

TEST_F(PresenceTest, APauseRunsOutByItself) {
  presence->pause();
  signalled(*service);
  advance(1h);
  EXPECT_EQ(presence->paused_until(), core::Time{});
  const auto told = states.size();
  fire(1h);
  ASSERT_GT(states.size(), told);
  EXPECT_EQ(states.back(), "hidden");
  EXPECT_TRUE(signalled(*service)) << "the service stops refusing calls";
}

TEST_F(PresenceTest, ASessionShowsItsLinesAndNotesItsStartAndEnd) {
  const auto s = start_session();
  EXPECT_EQ(esc_calls, (std::vector<std::string>{"watch", "grab"}));
  EXPECT_EQ(notes->take(), std::vector<std::string>{"send session-" + s.id +
                                                    " | Orvane is using this computer | Until 15:52 at the "
                                                    "latest. Press Esc to stop at any time."});
  EXPECT_EQ(presence->orb(), (OrbState{.state = "session",
                                       .line = "Using this computer · Esc to stop",
                                       .busy = true,
                                       .session = true}));
  EXPECT_EQ(presence->session_line(), "Orvane is using this computer (15:52)");
  EXPECT_EQ(presence->session_end(), kNoon + 10min);
  fire(EscGate::kDefaultAfter);  // the assistant idles: Esc is let go
  EXPECT_EQ(presence->orb(), (OrbState{.state = "session", .line = "Orvane can use this computer until 15:52",
                                       .session = true}));
  presence->watched(true);
  EXPECT_EQ(line(), "Orvane can use this computer until 15:52 · shown in Orvane");
  presence->activity("input", "");
  EXPECT_EQ(presence->orb(), (OrbState{.state = "session",
                                       .line = "Using this computer · shown in Orvane · Esc to stop",
                                       .busy = true,
                                       .session = true}));
  presence->finished();
  start_session();  // renewed: no second note or entry
  EXPECT_EQ(notes->take(), std::vector<std::string>{"send watched | Orvane Link | Your screen is shown in Orvane while it works"});
  EXPECT_EQ(log_entries(), (std::vector<json>{{{"action", "session"}, {"until", "2024-05-01T15:52:00+02:00"}}}));
  esc_calls.clear();
  presence->escape_pressed();
  EXPECT_FALSE(sessions->active());
  EXPECT_EQ(esc_calls, (std::vector<std::string>{"release", "unwatch"}));
  EXPECT_EQ(notes->take(), std::vector<std::string>{"withdraw session-" + s.id});
  EXPECT_EQ(log_entries().back(), (json{{"action", "session"}, {"reason", "esc"}}));
  EXPECT_EQ(presence->session_line(), "");
  EXPECT_EQ(state(), "working") << "the last call's line until its 4 seconds pass";
  fire(4s);
  EXPECT_EQ(state(), "hidden");
}

TEST_F(PresenceTest, TheOrbStopsTheSession) {
  start_session();
  EXPECT_TRUE(presence->orb_event("orb:stop"));
  EXPECT_FALSE(sessions->active());
  EXPECT_EQ(log_entries().back(), (json{{"action", "session"}, {"reason", "stop"}}));
  EXPECT_FALSE(presence->orb_event("orb:size"));
}

TEST_F(PresenceTest, AnEscHotKeyTakenByAnotherProgramIsLoggedAndTheSessionRuns) {
  grab_error = "Esc is held by another program";
  start_session();
  EXPECT_TRUE(sessions->active());
  EXPECT_EQ(log_entries(), (std::vector<json>{{{"action", "shortcut"}, {"error", "Esc is held by another program"}},
                                              {{"action", "session"}, {"until", "2024-05-01T15:52:00+02:00"}}}));
}

TEST_F(PresenceTest, WatchedNotifiesOnceAndWithdrawsWhenItEnds) {
  presence->watched(true);
  const auto told = states.size();
  presence->watched(true);
  EXPECT_EQ(states.size(), told) << "no change, no redraw";
  presence->watched(false);
  EXPECT_EQ(notes->take(), (std::vector<std::string>{
                               "send watched | Orvane Link | Your screen is shown in Orvane while it works",
                               "withdraw watched"}));
}

TEST_F(PresenceTest, TheOrbStateRecord) {
  presence->waiting("turn", "", "https://chat.example/c/1");
  const auto record = presence->orb_state();
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "line", "link", "busy", "session", "strings"}));
  EXPECT_EQ(record["state"], "waiting");
  EXPECT_EQ(record["line"], "Your turn in the chat");
  EXPECT_EQ(record["link"], true);
  EXPECT_EQ(record["busy"], false);
  EXPECT_EQ(record["session"], false);
  EXPECT_EQ(record["strings"]["orb.allow"], "Allow");
  EXPECT_EQ(record["strings"].size(), strings::load("en").size());
}

TEST_F(PresenceTest, LinesComeInThePersonsLanguage) {
  make(strings::load("it"));
  presence->activity("files.read", "/a/b.txt");
  EXPECT_EQ(line(), "Lettura di b.txt");
}

TEST(QuietNotesTest, NotificationsThatCannotStartAreSkippedAndLogged) {
  olink::testing::FakeHome home;
  auto inner = std::make_shared<Recorder>();
  inner->fail_start = "no notification daemon";
  QuietNotes quiet(inner);
  EXPECT_TRUE(quiet.start());
  EXPECT_FALSE(quiet.ok());
  quiet.send("ask", "a", "b");
  quiet.withdraw("ask");
  quiet.stop();
  EXPECT_TRUE(inner->calls.empty());
  EXPECT_EQ(log_entries(), (std::vector<json>{{{"action", "notifications"}, {"error", "no notification daemon"}}}));
}

TEST(QuietNotesTest, StartedNotificationsPassAndStopOnce) {
  olink::testing::FakeHome home;
  auto inner = std::make_shared<Recorder>();
  QuietNotes quiet(inner);
  quiet.send("early", "a", "b");
  ASSERT_TRUE(quiet.start());
  quiet.send("ask", "Orvane Link", "b");
  quiet.withdraw("ask");
  quiet.stop();
  quiet.stop();
  EXPECT_EQ(inner->calls, (std::vector<std::string>{"start", "send ask | Orvane Link | b", "withdraw ask", "stop"}));
  EXPECT_TRUE(log_entries().empty());
}

// Calls from many threads, with the redraw reading back in: a lock held while calling
// out deadlocks here, and a data race shows under the sanitizers.
TEST(PresenceThreads, ManyCallersAndReadersAtOnce) {
  olink::testing::FakeHome home;
  std::unique_ptr<Presence> presence;
  std::atomic<int> redraws{0};
  // Timers never fire: the redraw below must not outlive the test.
  core::Scheduler never = [](core::SteadyClock::duration, std::function<void()>) { return std::function<void()>([] {}); };
  presence = std::make_unique<Presence>(PresenceOptions{
      .strings = strings::load("en"),
      .sessions = session::Manager::create({.after = never}),
      .changed =
          [&] {
            (void)presence->orb_state();
            (void)presence->ask_line();
            redraws++;
          },
      .schedule = never,
  });
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 50; ++n) {
        switch ((i + n) % 6) {
          case 0: presence->activity("files.read", "/a/b" + std::to_string(n)); presence->finished(); break;
          case 1: {
            auto ctx = core::with_timeout(core::Context::background(), 1ms);
            (void)presence->ask(ctx.context(), "level2", "");
            break;
          }
          case 2: presence->answer(n % 2 == 0, "tray"); break;
          case 3: presence->waiting(n % 2 ? "clear" : "turn", "x", ""); break;
          case 4: {
            auto ctx = core::with_timeout(core::Context::background(), 1ms);
            (void)presence->hold(ctx.context());
            presence->carry_on();
            break;
          }
          case 5: presence->watched(n % 2 == 0); (void)presence->waiting_line(); break;
        }
      }
    });
  }
  threads.clear();
  EXPECT_GT(redraws.load(), 0);
  presence.reset();
}

}  // namespace
}  // namespace olink::presence
