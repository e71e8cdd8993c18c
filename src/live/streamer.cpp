#include <thread>

#include "live/live.h"

namespace olink::live {

using namespace std::chrono_literals;

nlohmann::ordered_json frame_message(const screen::Shot& shot) {
  return {{"type", "frame"}, {"image", shot.image}, {"mime", shot.mime}, {"width", shot.width}, {"height", shot.height}};
}

nlohmann::ordered_json status_message(std::string_view state) { return {{"type", "watching"}, {"state", state}}; }

// What the streams share. Each stream keeps its own watched flag; `Watched` hears the
// sum, so a replaced stream that stops after its successor started cannot leave the
// desktop believing nobody watches.
struct Streamer::Shared {
  StreamerOptions options;
  std::mutex mu;
  int watching = 0;      // streams whose flag is set
  bool told = false;     // the last value given to `watched`
  bool telling = false;  // a thread is calling `watched`

  void add_watcher(int change) {
    std::unique_lock<std::mutex> lock(mu);
    watching += change;
    if (telling) return;  // the thread telling now tells this change too
    telling = true;
    while (told != (watching > 0)) {
      told = watching > 0;
      bool value = told;
      lock.unlock();
      if (options.watched) options.watched(value);
      lock.lock();
    }
    telling = false;
  }

  core::SteadyClock::duration period() const {
    return options.every > core::SteadyClock::duration::zero() ? options.every : core::SteadyClock::duration(1s);
  }

  std::string state() const { return options.allowed ? options.allowed() : ""; }

  void stream(const core::Context& ctx, const relay::Send& send);
};

struct Streamer::Running {
  core::CancelScope scope;
  std::atomic<bool> ended{false};
  std::jthread thread;
};

namespace {

// Ticks every `period` from the start, like a ticker that drops the ticks it missed.
class Ticker {
 public:
  explicit Ticker(core::SteadyClock::duration period) : period_(period), next_(core::SteadyClock::now() + period) {}
  bool wait(const core::Context& ctx) {
    auto now = core::SteadyClock::now();
    while (next_ <= now) next_ += period_;  // a slow round skips the ticks it missed
    return ctx.sleep_for(std::exchange(next_, next_ + period_) - now);
  }

 private:
  core::SteadyClock::duration period_;
  core::SteadyClock::time_point next_;
};

// The stream's own watched flag.
class WatchedFlag {
 public:
  explicit WatchedFlag(std::function<void(int)> change) : change_(std::move(change)) {}
  ~WatchedFlag() { set(false); }  // on every way out
  void set(bool on) {
    if (on == on_) return;
    on_ = on;
    change_(on ? 1 : -1);
  }

 private:
  std::function<void(int)> change_;
  bool on_ = false;
};

}  // namespace

void Streamer::Shared::stream(const core::Context& ctx, const relay::Send& send) {
  Ticker ticker(period());
  WatchedFlag watched([this](int change) { add_watcher(change); });
  std::string reported;
  for (;;) {
    std::string now = state();
    if (now.empty()) {
      core::Result<screen::Shot> shot = core::fail("no screen to capture");
      if (options.capture) shot = options.capture();
      if (!shot) {
        now = "unavailable";
      } else {
        if (!send(frame_message(*shot))) return;
        watched.set(true);
        now = "on";
      }
    }
    if (now != "on") watched.set(false);
    if (now != reported) {
      if (!send(status_message(now))) return;
      reported = now;
    }
    if (!(options.tick ? options.tick(ctx) : ticker.wait(ctx))) return;
  }
}

Streamer::Streamer(StreamerOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
}

Streamer::~Streamer() {
  std::vector<std::unique_ptr<Running>> streams;
  {
    std::lock_guard<std::mutex> lock(mu_);
    streams.swap(streams_);
  }
  for (auto& s : streams) s->scope.cancel();
  streams.clear();  // joins
}

void Streamer::set(const core::Context& ctx, bool on, relay::Send send) {
  std::vector<std::unique_ptr<Running>> finished;
  std::lock_guard<std::mutex> lock(mu_);
  if (!streams_.empty()) streams_.back()->scope.cancel();
  // Threads of streams that ended are joined here, at once, so they do not pile up.
  std::erase_if(streams_, [&finished](std::unique_ptr<Running>& s) {
    if (!s->ended) return false;
    finished.push_back(std::move(s));
    return true;
  });
  if (!on || !send) return;
  std::unique_ptr<Running> running(new Running{core::with_cancel(ctx)});
  running->thread = std::jthread([shared = shared_, stream = running.get(), send = std::move(send)] {
    shared->stream(stream->scope.context(), send);
    stream->ended = true;
  });
  streams_.push_back(std::move(running));
}

}  // namespace olink::live
