#include "service/service.h"

#include <optional>
#include <thread>

#include "approval/approval.h"
#include "awake/awake.h"
#include "config/config.h"
#include "config/reader.h"
#include "keys/keys.h"
#include "live/live.h"
#include "screen/screen.h"
#include "tools/tools.h"

namespace olink::service {
namespace {

using namespace std::chrono_literals;
constexpr auto kLevelPoll = 3s;

// Announces a level changed by any writer of config.json, and passes the caller's
// change signals on.
void watch_changes(const core::Context& ctx, int level, std::shared_ptr<core::SignalQueue> from,
                   std::shared_ptr<core::SignalQueue> to) {
  auto next_tick = core::SteadyClock::now() + kLevelPoll;
  while (!ctx.done()) {
    auto left = next_tick - core::SteadyClock::now();
    bool tick;
    if (from) {
      auto woke = from->wait(ctx, left);
      if (woke == core::SignalQueue::Wake::kDone) return;
      if (woke == core::SignalQueue::Wake::kSignal) to->notify();
      tick = woke == core::SignalQueue::Wake::kTimeout;
    } else {
      if (!ctx.sleep_for(left)) return;
      tick = true;
    }
    if (!tick) continue;
    next_tick += kLevelPoll;
    auto loaded = config::load();
    if (!loaded || !loaded->has_value() || (*loaded)->level == level) continue;
    level = (*loaded)->level;
    to->notify();
  }
}

// The session's start and end also announce the change; the caller's callbacks stay.
void announce_sessions(session::Manager& sessions, std::shared_ptr<core::SignalQueue> changes) {
  session::OnStart started = sessions.on_start();
  sessions.set_on_start([started, changes](const session::Session& s, bool renewed) {
    if (started) started(s, renewed);
    changes->notify();
  });
  session::OnEnd ended = sessions.on_end();
  sessions.set_on_end([ended, changes](const std::string& reason) {
    if (ended) ended(reason);
    changes->notify();
  });
}

// The policy touches the keeper at every call it lets through.
class KeepAwake : public policy::Awake {
 public:
  explicit KeepAwake(std::shared_ptr<awake::Keeper> keeper) : keeper_(std::move(keeper)) {}
  void touch() override { keeper_->touch(); }

 private:
  std::shared_ptr<awake::Keeper> keeper_;
};

// The file index, or none when its folder cannot be had: the service then runs without it.
std::shared_ptr<index::Index> open_index() {
  auto dir = index::Index::dir();
  if (!dir) return nullptr;
  auto opened = index::Index::open(*dir);
  if (!opened) return nullptr;
  return std::shared_ptr<index::Index>(std::move(*opened));
}

// The allowed folders, loaded anew for every scan; none when not paired.
std::optional<std::vector<std::string>> configured_folders() {
  auto loaded = config::load();
  if (!loaded || !loaded->has_value()) return std::nullopt;
  return (*loaded)->folders;
}

// The live view: pictures of the screen itself (not through the desktop's screen
// object), only during a control session that is not paused.
std::shared_ptr<live::Streamer> live_view(const Options& options) {
  auto allowed = [paused_until = options.paused_until, sessions = options.session] {
    return live_state(paused_until, sessions.get());
  };
  auto capture = []() -> core::Result<screen::Shot> {
    OLINK_TRY(captured, screen::capture());
    return std::move(captured.shot);
  };
  return std::make_shared<live::Streamer>(
      live::StreamerOptions{.capture = capture, .allowed = allowed, .watched = options.watched});
}

// What the extension is told after its hello: the primary approver's origin and the
// device id, both empty when not paired.
bridge::Company company() {
  auto loaded = config::load();
  if (!loaded || !loaded->has_value()) return {};
  return {.origin = (*loaded)->approver.origin, .device = (*loaded)->device_id};
}

// The browser bridge, or none when its folder or listener cannot be had: the service
// then runs without it. The extension's "stop" ends the session, and a session's end
// is told to the extension.
std::shared_ptr<bridge::Server> start_bridge(const std::shared_ptr<session::Manager>& sessions,
                                             const bridge::Timings& timings) {
  auto dir = bridge::dir();
  if (!dir) return nullptr;
  auto started = bridge::Server::start(*dir, timings);
  if (!started) return nullptr;
  std::shared_ptr<bridge::Server> server = *started;
  server->on_company(company);
  if (!sessions) return server;
  server->on_stop([weak = std::weak_ptr(sessions)] {
    if (auto alive = weak.lock()) alive->end("stop");
  });
  session::OnEnd ended = sessions->on_end();
  sessions->set_on_end([ended, weak = std::weak_ptr(server)](const std::string& reason) {
    if (ended) ended(reason);
    if (auto alive = weak.lock()) alive->notify("end");
  });
  return server;
}

}  // namespace

std::string live_state(const std::function<core::Time()>& paused_until, const session::Manager* sessions) {
  if (paused_until && core::Clock::now() < paused_until()) return "paused";
  if (sessions && sessions->active()) return "";
  return "no-session";
}

relay::Hello hello(const std::string& version, const session::Manager* sessions) {
  relay::Hello out{.level = 1, .version = version};
  if (auto loaded = config::load(); loaded && loaded->has_value()) out.level = (*loaded)->level;
  if (!sessions) return out;
  auto active = sessions->active();
  if (!active) return out;
  relay::HelloSession announced{.until = active->until, .files = active->files};
  if (active->plan) {
    const session::Plan& plan = *active->plan;
    announced.plan = relay::HelloPlan{plan.home, plan.deletes, plan.commands, plan.buttons};
  }
  out.session = std::move(announced);
  return out;
}

core::Status run(const core::Context& ctx, Options options) {
  auto loaded = config::load();
  if (!loaded || !loaded->has_value()) return core::fail(config::not_paired_error());
  const config::Config paired = **loaded;
  OLINK_TRY(key, keys::load(keys::kDeviceLabel));
  const std::string state = approval::state_path().string();
  tools::prune_trash();
  if (!options.log) options.log = [](const std::string&) {};

  auto changes = std::make_shared<core::SignalQueue>();
  auto scope = core::with_cancel(ctx);
  std::jthread watcher(watch_changes, scope.context(), paired.level, options.changed, changes);
  if (options.session) announce_sessions(*options.session, changes);
  std::shared_ptr<bridge::Server> browser = start_bridge(options.session, options.bridge_timings);

  // A hold refused (on Linux: no logind or system bus) fails quietly and the computer may sleep.
  auto keeper = std::make_shared<awake::Keeper>(awake::KeeperOptions{.holder = awake::system_holder()});
  std::jthread keeping([keeper, ctx = scope.context()] { keeper->run(ctx); });

  std::shared_ptr<index::Index> files = open_index();
  std::jthread indexer;
  if (files) indexer = std::jthread([files, ctx = scope.context()] { files->run(ctx, configured_folders); });

  auto policy = policy::Policy::create({
      // Every call loads the configuration: parsed again only when the file changed.
      .load = [reader = std::make_shared<config::Reader>()] { return reader->load(); },
      .state_path = state,
      .awake = std::make_shared<KeepAwake>(keeper),
      .index = files,
      .session = options.session,
      .activity = options.activity,
      .finished = options.finished,
      .notify = options.notify,
      .paused_until = options.paused_until,
      .on_change = options.on_change,
      .ask = options.ask,
      .browser = browser,
      .screen = options.screen,
      .hold = options.hold,
      .timings = options.timings,
  });
  std::shared_ptr<live::Streamer> streamer = live_view(options);

  std::shared_ptr<session::Manager> sessions = options.session;
  relay::Options link{
      .url = paired.relay_url,
      .device_id = paired.device_id,
      .key = key,
      .handle = [policy](const core::Context& c, const policy::Call& call) { return policy->handle(c, call); },
      .hello = [version = options.version, sessions] { return hello(version, sessions.get()); },
      .changed = changes,
      .log = options.log,
      .on_state = options.on_state,
      .watch = [streamer](const core::Context& c, bool on, relay::Send send) { streamer->set(c, on, std::move(send)); },
  };
  core::Status result = relay::run(scope.context(), link);
  scope.cancel();
  if (browser) browser->close();
  return result;
}

}  // namespace olink::service
